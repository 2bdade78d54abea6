/*
 * Maps the command line onto a LoadTestOptions and supplies the matching help text. Parsing starts
 * from the struct's defaults and overwrites one field per option, so a repeated option keeps its
 * last value. Ranges and word choices are checked here through OptionReader, while rules that
 * involve several options, such as host together with --allow-remote, are left to the caller.
 */
#include "tools/loadtest/loadtest_options.h"

#include "tools/cli/cli.h"

namespace Tools {

// Parsing goes on after --help, so a bad option later on the line still throws instead of showing
// the help.
LoadTestOptions ParseLoadTestOptions(std::span<const std::string> args) {
    LoadTestOptions o;
    OptionReader r(args);
    while (r.Next()) {
        // This refers to the reader's own string: reading a value leaves it alone, but the next
        // call of Next replaces it.
        const std::string& name = r.Name();
        if (name == "--help") {
            r.Flag();
            o.help = true;
        } else if (name == "--clients") {
            // Each numeric range here fits 32 bits, so narrowing after the range check loses
            // nothing. Keep that true when raising a limit.
            o.clients = std::int32_t(r.Integer(1, 100000));
        } else if (name == "--transport") {
            o.transport = r.Choice({"tcp", "udp"});
        } else if (name == "--host") {
            o.host = r.Value();
            // "--host=" counts as having a value, so Value does not complain and the empty text
            // has to be caught here.
            if (o.host.empty()) throw UsageError("--host needs an address");
        } else if (name == "--port") {
            o.port = std::int32_t(r.Integer(1, 65535));
        } else if (name == "--payload") {
            o.payload = std::int32_t(r.Integer(0, 65536));
        } else if (name == "--interval") {
            o.interval = std::int32_t(r.Integer(1, 1000));
        } else if (name == "--duration") {
            o.duration = std::int32_t(r.Integer(1, 86400));
        } else if (name == "--format") {
            // Choice has already refused other words, so anything but "json" is "text" here.
            o.json = r.Choice({"text", "json"}) == "json";
        } else if (name == "--max-connect-failures") {
            o.maxConnectFailures = std::int32_t(r.Integer(0, 100000));
        } else if (name == "--max-p99") {
            // Zero is allowed because FailedGates reads it as no p99 gate.
            o.maxP99 = std::int32_t(r.Integer(0, 600000));
        } else if (name == "--allow-remote") {
            // Only recorded here; the host is checked after the whole line is parsed, so this may
            // come before or after --host.
            r.Flag();
            o.allowRemote = true;
        } else {
            // Names must match in full; an abbreviation such as "--dur" ends up here.
            throw UsageError("unknown option " + name);
        }
    }
    return o;
}

// The ranges in this text repeat those in ParseLoadTestOptions and the defaults repeat the
// initializers of LoadTestOptions, so change them together. The text ends with a newline, so
// callers print it without adding one.
std::string LoadTestUsage() {
    return R"(usage: tarn_loadtest [options]
Opens many test clients to one server; each adds an operation of --payload zero bytes every --interval ms
(command 66 over tcp, 3 over udp), and every client is pinged once a second.

  --clients N               test clients (1..100000, default 100)
  --transport tcp|udp       transport (default tcp); a udp client sends each frame as one datagram, outside
                            the reliable-datagram kernel, so a frame must fit one datagram (a payload up to
                            about 65000 bytes)
  --host ADDR               server address (default 127.0.0.1); only loopback unless --allow-remote
  --port P                  server port (default 9543)
  --payload BYTES           operation size (0..65536, default 64)
  --interval MS             ms between a client's operations (1..1000, default 100)
  --duration S              seconds the run lasts (1..86400, default 10); SIGINT or SIGTERM ends it early
  --format text|json        per-second lines and summary as text or JSON lines (default text)
  --max-connect-failures N  gate: most clients not connected and identified at the end (default 0)
  --max-p99 MS              gate: highest p99 ping round trip in ms (default 500; 0: no gate)
  --allow-remote            allow an address outside 127.0.0.0/8
  --help                    this text

Per second: clients connected and identified by the server, operations added, frames and bytes sent, reads and
bytes received, ping replies, and p50/p99 of the round trips measured in that second.

p99 is the 99th percentile of the ping round trips the harness measures: each client's ping reply gives one
sample (whole milliseconds of the client's tick count, so a fast loopback reply reads 0), taken once a second per
client; it includes the server's processing pass and the client's tick loop. A run with no sample fails the p99
gate. The first second (logins) is left out of the summary's rates.

Exit status: 0 every gate passed, 1 a gate failed or the run did not end cleanly, 64 bad arguments or a refused
address (nothing was sent).
)";
}

}  // namespace Tools
