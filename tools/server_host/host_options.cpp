/*
 * Turns the command line into a HostOptions and supplies the usage text. Parsing starts from the
 * struct's defaults and overwrites one field per option read; an unknown name leaves by
 * UsageError, so the caller gets no half-filled result. The usage text repeats ranges and defaults
 * by hand, so a change here or in the struct must be copied there.
 */
#include "tools/server_host/host_options.h"

#include "tools/cli/cli.h"

namespace Tools {

HostOptions ParseHostOptions(std::span<const std::string> args) {
    HostOptions o;
    OptionReader r(args);
    while (r.Next()) {
        const std::string& name = r.Name();
        if (name == "--help") {
            r.Flag();
            // Parsing goes on after --help, so an unknown option behind it still throws and ends
            // as a usage error.
            o.help = true;
        } else if (name == "--transport") {
            o.transport = r.Choice({"tcp", "udp"});
        } else if (name == "--port") {
            // The upper bound lets the host narrow the port to 16 bits without loss.
            o.port = std::int32_t(r.Integer(0, 65535));
        } else if (name == "--threads") {
            // The range starts at 1, so a 0 in the result means the option was not given.
            o.threads = std::int32_t(r.Integer(1, 256));
        } else if (name == "--room-size") {
            o.roomSize = std::int32_t(r.Integer(1, 100000));
        } else if (name == "--duration") {
            o.duration = std::int32_t(r.Integer(0, 86400));
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    return o;
}

std::string HostUsage() {
    return R"(usage: tarn_server_host [options]
A sample server: players are put into rooms (scenes) of --room-size, so the operations a player sends are relayed
to every player of its room, the sender included.

  --transport tcp|udp   transport (default tcp): a TCP listener, or one UDP socket with a reliable-datagram
                        kernel per player
  --port P              port to listen on (0..65535, default 9543; 0: a free port, printed at start)
  --threads N           processing threads (1..256, default the processor count)
  --room-size N         players per room (1..100000, default 10)
  --duration S          seconds to run (0..86400, default 0: until SIGINT or SIGTERM); a signal ends it early
  --help                this text

Per second: players logged in and held, rooms, CPU of the process (user + system, percent of one core, from
getrusage), resident memory (from /proc/self/statm) and the server's traffic of the last second (frames and bytes
sent, reads and bytes received, records dispatched).

Exit status: 0 a clean run, 1 the server failed, 64 bad arguments.
)";
}

}  // namespace Tools
