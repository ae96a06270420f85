// Runs corvane as a child process and returns its typed result document.
//
//   var run = CorvaneRunner.Run("/usr/bin/corvane", new[] { "-cert-dir", dir, "-password-file", file, "-user-no", no });
//   if (run.Success != null) { var rows = run.Success.Beneficiaries?.Data; } else { var code = run.Failure.ErrorCode; }
//
// A document read elsewhere (a file written with -o) is decoded the same way:
//   CorvaneRunner.Decode(File.ReadAllText(path), out success, out failure);
//
// Standard error is read asynchronously (BeginErrorReadLine) while standard
// output is read to its end: reading one stream to its end before starting
// the other deadlocks as soon as corvane's progress log fills the pipe.
// The schema's root is a oneOf of the two documents; the generated classes
// are the two, and `success` picks one here.
namespace Corvane
{
    using System;
    using System.Collections.Generic;
    using System.Diagnostics;
    using System.Text;
    using Newtonsoft.Json;
    using Newtonsoft.Json.Linq;

    public sealed class CorvaneRun
    {
        public SuccessDocument Success { get; internal set; }  // null for a failure document
        public FailureDocument Failure { get; internal set; }  // null for a success document
        public int ExitStatus { get; internal set; }
        public string Stdout { get; internal set; }
        public string Stderr { get; internal set; }
    }

    public static class CorvaneRunner
    {
        // The generated settings, made strict: a key the classes do not know is an
        // error, and so is a scalar of another JSON type than the schema's.
        static readonly JsonSerializerSettings Strict = StrictSettings();

        static JsonSerializerSettings StrictSettings()
        {
            var generated = Converter.Settings;
            var settings = new JsonSerializerSettings
            {
                MetadataPropertyHandling = generated.MetadataPropertyHandling,
                DateParseHandling = generated.DateParseHandling,
                MissingMemberHandling = MissingMemberHandling.Error,
            };
            foreach (var c in generated.Converters) settings.Converters.Add(c);
            settings.Converters.Add(ExactScalarConverter.Singleton);
            return settings;
        }

        // A result document, decoded strictly: the success or the failure document
        // as its `success` says (the other is null). Throws on anything the schema
        // does not allow, with the JSON path in the message.
        public static void Decode(string json, out SuccessDocument success, out FailureDocument failure)
        {
            var marker = JObject.Parse(json)["success"];
            success = null;
            failure = null;
            if (marker != null && marker.Type == JTokenType.Boolean && (bool)marker)
            {
                success = JsonConvert.DeserializeObject<SuccessDocument>(json, Strict);
            }
            else
            {
                failure = JsonConvert.DeserializeObject<FailureDocument>(json, Strict);
            }
        }

        public static CorvaneRun Run(string executable, IEnumerable<string> args,
                                     IDictionary<string, string> environment = null)
        {
            var start = new ProcessStartInfo(executable)
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                StandardOutputEncoding = new UTF8Encoding(false),
                StandardErrorEncoding = new UTF8Encoding(false),
            };
            var quoted = new List<string>();
            foreach (var a in args) quoted.Add(Quote(a));
            start.Arguments = string.Join(" ", quoted);
            if (environment != null)
            {
                foreach (var pair in environment) start.EnvironmentVariables[pair.Key] = pair.Value;
            }

            var stderr = new StringBuilder();
            using (var process = new Process { StartInfo = start })
            {
                process.ErrorDataReceived += (sender, e) =>
                {
                    if (e.Data != null) lock (stderr) stderr.Append(e.Data).Append('\n');
                };
                process.Start();
                process.StandardInput.Close();
                process.BeginErrorReadLine();
                string stdout = process.StandardOutput.ReadToEnd();
                process.WaitForExit();  // also waits for the last stderr line
                var run = new CorvaneRun { ExitStatus = process.ExitCode, Stdout = stdout };
                lock (stderr) run.Stderr = stderr.ToString();
                if ((run.ExitStatus != 0 && run.ExitStatus != 1) || stdout.Length == 0)
                {
                    throw new InvalidOperationException(
                        "corvane exited with status " + run.ExitStatus + " without a document: " + run.Stderr);
                }
                SuccessDocument success;
                FailureDocument failure;
                Decode(stdout, out success, out failure);
                if ((success != null) != (run.ExitStatus == 0))
                {
                    throw new InvalidOperationException(
                        "exit status " + run.ExitStatus + " with success " + (success != null ? "true" : "false"));
                }
                run.Success = success;
                run.Failure = failure;
                return run;
            }
        }

        // One argument as the Windows command line and mono's argument splitting read it.
        static string Quote(string arg)
        {
            if (arg.Length > 0 && arg.IndexOfAny(new[] { ' ', '\t', '"', '\\' }) < 0) return arg;
            var sb = new StringBuilder("\"");
            int backslashes = 0;
            foreach (char c in arg)
            {
                if (c == '\\') { backslashes++; continue; }
                if (c == '"') sb.Append('\\', backslashes * 2 + 1);
                else sb.Append('\\', backslashes);
                backslashes = 0;
                sb.Append(c);
            }
            sb.Append('\\', backslashes * 2).Append('"');
            return sb.ToString();
        }

        public static string ToJson(CorvaneRun run)
        {
            return ToJson(run.Success, run.Failure);
        }

        public static string ToJson(SuccessDocument success, FailureDocument failure)
        {
            return success != null ? JsonConvert.SerializeObject(success, Strict)
                                   : JsonConvert.SerializeObject(failure, Strict);
        }
    }

    // Json.NET converts between scalar types on its own: "1" and 1.5 become a
    // long (1 and 2), 3 and true become a string ("3", "True"), 1 becomes true.
    // The schema's types are exact, so here a string takes only a JSON string,
    // a long only a JSON integer within 64 bits, a bool only true or false.
    internal sealed class ExactScalarConverter : JsonConverter
    {
        public static readonly ExactScalarConverter Singleton = new ExactScalarConverter();

        public override bool CanConvert(Type t)
        {
            return t == typeof(string) || t == typeof(long) || t == typeof(long?) || t == typeof(bool) ||
                   t == typeof(bool?);
        }

        public override bool CanWrite
        {
            get { return false; }
        }

        public override object ReadJson(JsonReader reader, Type t, object existingValue, JsonSerializer serializer)
        {
            if (reader.TokenType == JsonToken.Null && (t == typeof(string) || Nullable.GetUnderlyingType(t) != null))
            {
                return null;
            }
            bool isString = t == typeof(string);
            bool isLong = t == typeof(long) || t == typeof(long?);
            var wanted = isString ? JsonToken.String : isLong ? JsonToken.Integer : JsonToken.Boolean;
            if (reader.TokenType != wanted || (isLong && !(reader.Value is long)))
            {
                string what = isString ? "a string" : isLong ? "an integer of 64 bits" : "a boolean";
                throw new JsonSerializationException(
                    reader.Path + ": expected " + what + ", got " + reader.TokenType + " " + reader.Value);
            }
            return reader.Value;
        }

        public override void WriteJson(JsonWriter writer, object value, JsonSerializer serializer)
        {
            throw new NotSupportedException("ExactScalarConverter only reads");
        }
    }
}
