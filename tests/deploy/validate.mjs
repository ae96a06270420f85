// Checks Kubernetes objects against the API's schema, as kubernetes-models
// (pinned in package-lock.json) carries it: the types and required fields
// with the model's own validator, and, since that lets unknown fields pass
// where the API server's strict field validation would refuse them, every
// field name against the model's declared properties.
//
//   node validate.mjs NAME=FILE...   FILE a YAML stream; prints "ok NAME: KIND/NAME"
//                                    or "FAIL NAME: KIND/NAME: why" per object
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { parseAllDocuments } from "yaml";

const require = createRequire(import.meta.url);
const modelsRoot = path.dirname(require.resolve("kubernetes-models/package.json"));
const machineryRoot = path.dirname(require.resolve("@kubernetes-models/apimachinery/package.json"));

// Interface name (as the declarations export it) -> { property: type text }.
function declarations() {
  const types = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory() && entry.name !== "node_modules") walk(file);
      else if (entry.name.endsWith(".d.ts")) read(fs.readFileSync(file, "utf8"));
    }
  };
  const read = (text) => {
    const bodies = new Map();
    for (const m of text.matchAll(/export interface (\w+)(?: extends [\w, ]+)? \{([\s\S]*?)\n\}/g)) {
      const props = {};
      for (const p of m[2].matchAll(/^\s+"([^"]+)"\??: ([^;]+);/gm)) props[p[1]] = p[2].trim();
      bodies.set(m[1], props);
    }
    for (const m of text.matchAll(/export \{([^}]*)\}/g)) {
      for (const pair of m[1].split(",")) {
        const [local, alias] = pair.trim().split(/\s+as\s+/);
        if (alias && bodies.has(local)) types.set(alias, bodies.get(local));
      }
    }
    for (const [name, props] of bodies) if (!types.has(name)) types.set(name, props);
  };
  walk(modelsRoot);
  walk(machineryRoot);
  return types;
}
const types = declarations();
// TypeMeta's two fields, which every object's interface extends.
const typeMeta = { apiVersion: "string", kind: "string" };

function unknownFields(value, typeText, where, found) {
  if (value === null || typeof value !== "object") return;
  const t = typeText.replace(/\s*\|\s*null$/, "").trim();
  let m;
  if ((m = t.match(/^Array<(.+)>$/)) || (m = t.match(/^(\w+)\[\]$/))) {
    if (Array.isArray(value)) value.forEach((v, i) => unknownFields(v, m[1], `${where}[${i}]`, found));
    return;
  }
  const props = types.get(t);
  if (!props) return; // a map, a quantity, an int-or-string: no field names to check
  for (const [key, v] of Object.entries(value)) {
    const child = props[key] ?? typeMeta[key];
    if (child === undefined) found.push(`${where}.${key}: no such field`);
    else unknownFields(v, child, `${where}.${key}`, found);
  }
}

async function modelOf(apiVersion, kind) {
  const [group, version] = apiVersion.includes("/") ? apiVersion.split("/") : [null, apiVersion];
  const dir = group ? `${group}/${version}` : version;
  const module = await import(`kubernetes-models/${dir}/${kind}`);
  return module[kind];
}

// The exported name of an object's interface: IIoK8sApiBatchV1CronJob.
function rootType(apiVersion, kind) {
  const [group, version] = apiVersion.includes("/") ? apiVersion.split("/") : ["core", apiVersion];
  const cap = (s) => s[0].toUpperCase() + s.slice(1);
  const name = `IIoK8sApi${cap(group.split(".")[0])}${cap(version)}${kind}`;
  if (!types.has(name)) throw new Error(`no declaration ${name}`);
  return name;
}

let failed = 0;
for (const arg of process.argv.slice(2)) {
  const [name, file] = arg.split("=");
  const docs = parseAllDocuments(fs.readFileSync(file, "utf8"));
  for (const doc of docs) {
    if (doc.errors.length) {
      console.log(`FAIL ${name}: ${doc.errors[0].message}`);
      failed++;
      continue;
    }
    const obj = doc.toJS();
    if (obj === null) continue;
    const label = `${obj.kind}/${obj.metadata?.name}`;
    try {
      const Model = await modelOf(obj.apiVersion, obj.kind);
      new Model(obj).validate();
      const problems = [];
      unknownFields(obj, rootType(obj.apiVersion, obj.kind), obj.kind, problems);
      if (problems.length) throw new Error(problems.join("; "));
      console.log(`ok ${name}: ${label}`);
    } catch (e) {
      console.log(`FAIL ${name}: ${label}: ${e.message}`);
      failed++;
    }
  }
}
process.exit(failed ? 1 : 0);
