// termsim as the terminal of an application in its own process: a
// loopback TCP server (127.0.0.1 only) that speaks the attach protocol of
// tools/termsim-client/termsim_protocol.h. The application's display calls
// draw on the Terminal, its key polls take keys from the Terminal (keyboard
// or script), its transmits reach the reader models, and its printed lines
// go to the Terminal's printer. One application at a time; a connection
// without the run's token is refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace termsim {

class Terminal;
class Devices;

class AttachServer {
public:
    struct Options {
        std::string acquirerHost = "127.0.0.1";
        int acquirerPort = 0;
        // --run: the program (an absolute path) and its arguments; empty
        // for --attach.
        std::vector<std::string> program;
        bool headless = false;
    };

    explicit AttachServer(const Options &options);
    ~AttachServer();
    AttachServer(const AttachServer &) = delete;
    AttachServer &operator=(const AttachServer &) = delete;

    // Listens on 127.0.0.1 (a free port), makes the run's token and writes
    // attach.env (mode 0600) in the current directory. False with the
    // reason.
    bool listen(std::string &error);
    // "TERMSIM_ADDRESS=127.0.0.1:PORT" and "TERMSIM_TOKEN=..." lines.
    std::string envLines() const;
    const std::string &address() const;
    const std::string &token() const;

    // Serves until the end: with --run, the child's status (128+N when a
    // signal N ended it); with --attach, the last outcome the application
    // reported when the script ends. Never returns when the Terminal ends
    // the program itself.
    int run(Terminal &terminal, Devices &devices);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Resolves PROGRAM as a shell would (a name without a slash is looked up
// in PATH) to an absolute path; empty when there is no such executable.
std::string resolveProgram(const std::string &program);

}  // namespace termsim
