// Runs every case of a cases file (written by scripts/test-bindings.sh)
// through the runner: the document must decode strictly, meet the case's
// expectation, and serialise back to the same JSON value. Prints "ok NAME" or
// "FAIL NAME: why" per case; exit status 1 when any failed.
//
//   check.exe CASES CORVANE
//   check.exe --documents DOCUMENTS
//
// With --documents, each entry names a document file instead, decoded as the
// runner decodes: one with "rejected_at" null must decode and serialise back
// unchanged; one with a JSON path there breaks the schema and must be refused.
namespace Corvane
{
    using System;
    using System.Collections.Generic;
    using System.IO;
    using Newtonsoft.Json.Linq;

    public static class Check
    {
        static string One(JObject c, string corvane)
        {
            var args = new List<string>();
            foreach (var a in (JArray)c["args"]) args.Add((string)a);
            var env = new Dictionary<string, string>();
            var caseEnv = c["env"] as JObject;
            if (caseEnv != null)
            {
                foreach (var p in caseEnv.Properties()) env[p.Name] = (string)p.Value;
            }
            var run = CorvaneRunner.Run(corvane, args, env);
            var expect = (string)c["expect"];
            if (expect == "success")
            {
                if (run.Success == null) return "expected success, got " + run.Failure.ErrorCode + ": " + run.Failure.Error;
                var written = JObject.Parse(run.Stdout);
                foreach (var key in (c["present"] as JArray) ?? new JArray())
                {
                    if (written[(string)key] == null) return "section " + key + " missing";
                }
                foreach (var key in (c["absent"] as JArray) ?? new JArray())
                {
                    if (written[(string)key] != null) return "section " + key + " present";
                }
            }
            else
            {
                if (run.Failure == null) return "expected " + expect + ", got success";
                var code = (string)JObject.Parse(run.Stdout)["errorCode"];
                if (code != expect) return "expected " + expect + ", got " + code;
            }
            var again = JToken.Parse(CorvaneRunner.ToJson(run));
            if (!JToken.DeepEquals(again, JToken.Parse(run.Stdout))) return "the round trip changed the document";
            return "";
        }

        static string Document(JObject entry)
        {
            var text = File.ReadAllText((string)entry["file"]);
            var brokenAt = entry["rejected_at"];
            SuccessDocument success;
            FailureDocument failure;
            try
            {
                CorvaneRunner.Decode(text, out success, out failure);
            }
            catch (Exception e)
            {
                if (brokenAt.Type == JTokenType.Null) return "refused: " + e.GetType().Name + ": " + e.Message;
                return "";
            }
            if (brokenAt.Type != JTokenType.Null) return "decoded, but it breaks the schema at " + brokenAt;
            var again = JToken.Parse(CorvaneRunner.ToJson(success, failure));
            if (!JToken.DeepEquals(again, JToken.Parse(text))) return "the round trip changed the document";
            return "";
        }

        public static int Main(string[] argv)
        {
            bool documents = argv[0] == "--documents";
            var cases = JArray.Parse(File.ReadAllText(argv[documents ? 1 : 0]));
            int failed = 0;
            foreach (JObject c in cases)
            {
                string why;
                try
                {
                    why = documents ? Document(c) : One(c, argv[1]);
                }
                catch (Exception e)
                {
                    why = e.GetType().Name + ": " + e.Message;
                }
                if (why.Length > 0)
                {
                    failed++;
                    Console.WriteLine("FAIL " + c["name"] + ": " + why);
                }
                else
                {
                    Console.WriteLine("ok " + c["name"]);
                }
            }
            return failed == 0 ? 0 : 1;
        }
    }
}
