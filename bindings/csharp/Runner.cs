// Runs corvane as a child process and returns its typed result document.
//
//   var run = CorvaneRunner.Run("/usr/bin/corvane", new[] { "-cert-dir", dir, "-password-file", file, "-user-no", no });
//   if (run.Success != null) { var rows = run.Success.Beneficiaries?.Data; } else { var code = run.Failure.ErrorCode; }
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
        // The generated settings, made strict: a key the classes do not know is an error.
        static JsonSerializerSettings StrictSettings()
        {
            var settings = Converter.Settings;
            settings.MissingMemberHandling = MissingMemberHandling.Error;
            return settings;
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
                var settings = StrictSettings();
                var success = JObject.Parse(stdout).Value<bool>("success");
                if (success != (run.ExitStatus == 0))
                {
                    throw new InvalidOperationException("exit status " + run.ExitStatus + " with success " + success);
                }
                if (success) run.Success = JsonConvert.DeserializeObject<SuccessDocument>(stdout, settings);
                else run.Failure = JsonConvert.DeserializeObject<FailureDocument>(stdout, settings);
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
            var settings = StrictSettings();
            return run.Success != null ? JsonConvert.SerializeObject(run.Success, settings)
                                       : JsonConvert.SerializeObject(run.Failure, settings);
        }
    }
}
