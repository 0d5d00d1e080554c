// termsim: a simulated payment terminal carrying the termsdk demo
// application.
//
//   termsim                      interactive, in the terminal (ncurses)
//   termsim --headless --demo    the scripted demo sale, printed as text
//   termsim --headless --script "1 1250 ENTER INSERT 1234 ENTER ENTER"
//
// Options:
//   --headless          print every settled screen and receipt line to stdout
//                       (the keyboard is not read: needs --script or --demo)
//   --script "EVENTS"   feed keys and card events instead of the keyboard
//   --demo              the script of one approved sale with the contact card
//   --reader LIST       the readers attached, a comma list of contact (or pcsc)
//                       for the contact card, contactless (or xol) for the
//                       contactless card, stripe; default contact,contactless,stripe
//   --card FILE         the card profile that INSERT, TAP and SWIPE present
//                       (tools/devices/card/profiles; default "online-pin"); a
//                       PC/SC reader reads the card its service has
//   --repeat N          run the script N times in a row, 1 to 1000000 (soak runs)
//   --terminal FILE     the terminal parameter file (default: terminal.json
//                       beside termsim)
//   --keys FILE         the demo key file (default: demo-keys.txt beside termsim);
//                       the stored keys are replaced with its keys at start
//   --workdir DIR       where the log, key files and receipts go (default ~/.termsim)
//   --timeout SECONDS   time-out of every dialog, 1 to 3600 (default 60)
//   --bad-mac           send a wrong MAC, which the acquirer declines
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Acquirer.h"
#include "DemoApp.h"
#include "DemoKeys.h"
#include "Devices.h"
#include "Events.h"
#include "Terminal.h"
#include "emv/Params.h"
#include "termsdk.h"

using namespace termsim;

namespace {

constexpr const char *kDemoScript = "1 1250 ENTER INSERT 1234 ENTER ENTER";

void usage() {
    std::fprintf(stderr,
                 "usage: termsim [--headless] [--script \"EVENTS\" | --demo] [--reader LIST]\n"
                 "               [--card FILE] [--terminal FILE] [--keys FILE] [--workdir DIR]\n"
                 "               [--timeout SECONDS] [--bad-mac] [--repeat N]\n"
                 "readers: a comma list of contact|pcsc, contactless|xol, stripe"
                 " (default contact,contactless,stripe)\n"
                 "script events: digits, ENTER CANCEL CLEAR BACKSPACE ALPHA UP DOWN PAGE, INSERT TAP SWIPE REMOVE,"
                 " WAIT<ms>\n");
}

int badUsage(const std::string &why) {
    std::fprintf(stderr, "termsim: %s\n", why.c_str());
    usage();
    return 2;
}

// Whole seconds, 1 to 3600.
bool parseSeconds(const std::string &s, int &out) {
    if (s.empty() || s.size() > 4) return false;
    for (unsigned char c : s)
        if (std::isdigit(c) == 0) return false;
    const int v = std::atoi(s.c_str());
    if (v < 1 || v > 3600) return false;
    out = v;
    return true;
}

// A count, 1 to 1000000.
bool parseCount(const std::string &s, int &out) {
    if (s.empty() || s.size() > 7) return false;
    for (unsigned char c : s)
        if (std::isdigit(c) == 0) return false;
    const int v = std::atoi(s.c_str());
    if (v < 1 || v > 1000000) return false;
    out = v;
    return true;
}

std::string exeDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool makeDirs(const std::string &path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) cur.push_back(path[i]);
    }
    return true;
}

bool parseBackend(const std::string &s, Backend &b) {
    if (s == "contact") b = Backend::Contact;
    else if (s == "contactless") b = Backend::Contactless;
    else if (s == "xol") b = Backend::Xol;
    else if (s == "stripe") b = Backend::Stripe;
    else if (s == "pcsc") b = Backend::Pcsc;
    else return false;
    return true;
}

// "contact,contactless,stripe": one reader of each kind at most.
bool parseReaders(const std::string &list, std::vector<Backend> &out, std::string &bad) {
    out.clear();
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        Backend b;
        if (!parseBackend(name, b)) {
            bad = name;
            return false;
        }
        for (Backend have : out) {
            if ((isContact(have) && isContact(b)) || (isContactless(have) && isContactless(b)) || have == b) {
                bad = name + " (one reader of each kind)";
                return false;
            }
        }
        out.push_back(b);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char **argv) {
    Terminal::Options topt;
    AppOptions aopt;
    std::string script;
    bool haveScript = false;
    bool keysGiven = false;
    std::string workdir;
    const char *home = std::getenv("HOME");
    workdir = std::string(home != nullptr ? home : ".") + "/.termsim";
    aopt.keyFile = exeDir() + "/demo-keys.txt";
    std::string cardFile, terminalFile = exeDir() + "/terminal.json";
    bool terminalGiven = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue =
            a == "--script" || a == "--reader" || a == "--keys" || a == "--workdir" || a == "--timeout" ||
            a == "--card" || a == "--terminal" || a == "--repeat";
        std::string v;
        if (takesValue) {
            if (i + 1 >= argc) return badUsage(a + " needs a value");
            v = argv[++i];
        }
        if (a == "--headless") topt.headless = true;
        else if (a == "--script") { script = v; haveScript = true; }
        else if (a == "--demo") { script = kDemoScript; haveScript = true; }
        else if (a == "--reader") {
            std::string bad;
            if (!parseReaders(v, aopt.readers, bad)) return badUsage("unknown reader: " + bad);
        }
        else if (a == "--card") cardFile = v;
        else if (a == "--terminal") { terminalFile = v; terminalGiven = true; }
        else if (a == "--keys") { aopt.keyFile = v; keysGiven = true; }
        else if (a == "--workdir") workdir = v;
        else if (a == "--timeout") {
            if (!parseSeconds(v, aopt.timeoutSec)) return badUsage("--timeout takes 1 to 3600 seconds, not " + v);
        }
        else if (a == "--bad-mac") aopt.corruptMac = true;
        else if (a == "--repeat") {
            if (!parseCount(v, topt.repeat)) return badUsage("--repeat takes 1 to 1000000, not " + v);
        }
        else if (a == "--help" || a == "-h") { usage(); return 0; }
        else return badUsage("unknown option: " + a);
    }
    // Headless, the keyboard is not read: without a script termsim would
    // wait at the main menu for ever.
    if (topt.headless && !haveScript) return badUsage("--headless needs --script or --demo");
    // The interactive screen needs a terminal on both sides.
    if (!topt.headless && (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0))
        return badUsage("the interactive mode needs a terminal; use --headless with --script or --demo");
    // Files named on the command line are relative to where termsim starts.
    for (std::string *path : {&aopt.keyFile, &cardFile, &terminalFile}) {
        if (path->empty() || (*path)[0] == '/') continue;
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) *path = std::string(cwd) + "/" + *path;
    }
    if (haveScript) {
        std::string error;
        auto events = parseScript(script, error);
        if (!events) {
            std::fprintf(stderr, "termsim: %s\n", error.c_str());
            return 2;
        }
        topt.script = *events;
        topt.scripted = true;
    }
    if (!makeDirs(workdir) || chdir(workdir.c_str()) != 0) {
        std::fprintf(stderr, "termsim: cannot use the work directory %s\n", workdir.c_str());
        return 1;
    }

    std::string error;
    struct stat st {};
    if (!terminalGiven && stat(terminalFile.c_str(), &st) != 0) {
        aopt.params = emv::defaultParams();  // no parameter file installed
    } else if (auto params = emv::loadParams(terminalFile, error)) {
        aopt.params = *params;
    } else {
        std::fprintf(stderr, "termsim: %s\n", error.c_str());
        return 1;
    }
    const std::vector<KeyLine> keys = readKeyFile(aopt.keyFile, error);
    if (keys.empty()) {
        std::fprintf(stderr, "termsim: %s\n", error.c_str());
        return 1;
    }
    Devices devices;
    if (!cardFile.empty() && !devices.loadCard(cardFile, error)) {
        std::fprintf(stderr, "termsim: %s\n", error.c_str());
        return 1;
    }
    Acquirer acquirer(keys);
    // The issuer knows its cardholders' PINs (the card's, and the default
    // card's, which a PC/SC reader's service may hold).
    acquirer.addCard(Devices::kDemoPan, "1234");
    for (const auto &[pan, pin] : devices.cardholders()) acquirer.addCard(pan, pin);
    // The issuer's keys: the card side's key file beside termsim, or the
    // demo card's documented test key.
    const std::string issuerKeys = exeDir() + "/keys/issuer-master-keys.json";
    if (stat(issuerKeys.c_str(), &st) == 0) {
        if (!acquirer.loadIssuerKeys(issuerKeys, error)) {
            std::fprintf(stderr, "termsim: %s\n", error.c_str());
            return 1;
        }
    } else {
        acquirer.setIssuerMasterKey(Devices::kDemoPan, emv::fromHex("0123456789ABCDEFFEDCBA9876543210"));
    }
    const int port = acquirer.start();
    if (port <= 0) {
        std::fprintf(stderr, "termsim: cannot start the demo acquirer on 127.0.0.1\n");
        return 1;
    }
    aopt.acquirerPort = port;

    if (!devices.start(error)) {
        std::fprintf(stderr, "termsim: %s\n", error.c_str());
        return 1;
    }

    Terminal terminal(topt);
    const HostCallbacks cb = terminal.callbacks();
    InitSystem(&cb);
    terminal.onCardEvent([&devices, &terminal](EventKind k) {
        if (!devices.cardEvent(k)) {
            std::string readers;
            for (Backend b : devices.attached()) readers += (readers.empty() ? "" : ", ") + std::string(backendName(b));
            terminal.status(std::string(eventName(Event{k, 0})) + " ignored: no reader for it (attached: " + readers +
                            "); see 3.Reader settings");
        }
    });

    DemoApp app(terminal, devices, aopt);
    // The demo acquirer works with the keys of the key file: a key file named
    // on the command line replaces the stored keys, so both sides agree.
    if (!(keysGiven ? app.loadKeys(error) : app.ensureKeys(error))) {
        terminal.status("key loading failed: " + error);
        terminal.finish(1);
    }
    terminal.status(std::string(GetSDKVersion()) + " | acquirer 127.0.0.1:" + std::to_string(port));
    const int status = app.run();
    terminal.finish(status);
}
