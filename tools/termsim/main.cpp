// termsim: a simulated payment terminal carrying the termsdk demo
// application.
//
//   termsim                      interactive, in the terminal (ncurses)
//   termsim --headless --demo    the scripted demo sale, printed as text
//   termsim --headless --script "1 1250 ENTER INSERT 1234 ENTER ENTER"
//
// The options, the script events and the exit statuses are in kHelp below
// (termsim --help), in the README and in termsim.1.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Acquirer.h"
#ifdef TERMSIM_HAVE_ATTACH
#include "AttachServer.h"
#endif
#include "DemoApp.h"
#include "DemoKeys.h"
#include "Devices.h"
#include "Events.h"
#include "ExitStatus.h"
#include "Portable.h"
#include "Profile.h"
#include "ReaderModels.h"
#include "Records.h"
#include "RunToken.h"
#include "Session.h"
#include "Terminal.h"
#include "TerminalHost.h"
#include "WebFront.h"
#include "WebRequest.h"
#include "emv/Params.h"
#include "termsdk.h"

using namespace termsim;

namespace {

// The demo sale: 12.50, the card shown to the first reader of the list,
// PIN 1234 (none for a tap below the contactless CVM limit). A PC/SC card is in its reader already; the pause gives the
// service time to report it before the PIN digits come.
std::string demoScript(Backend b) {
    switch (b) {
        case Backend::Contact: break;
        case Backend::Stripe: return "1 1250 ENTER SWIPE 1234 ENTER ENTER";
        case Backend::Pcsc: return "1 1250 ENTER WAIT2000 1234 ENTER ENTER";
        // Below the contactless CVM limit the tapped card asks for no PIN.
        case Backend::Contactless:
        case Backend::Xol: return "1 1250 ENTER TAP ENTER";
    }
    return "1 1250 ENTER INSERT 1234 ENTER ENTER";
}

#ifndef TERMSIM_VERSION
#define TERMSIM_VERSION "unknown"
#endif

// The lines of the usage and the help that differ on Windows: a COM port in
// place of a tty, the access list of attach.env, exit codes in place of
// signals.
#ifdef _WIN32
#define TERMSIM_STRIPE_PORT "COMn"
#define TERMSIM_ENV_MODE    "(readable by the user alone)"
#define TERMSIM_RUN_STATUS                                                          \
    "                      TERMSDK_COM0 set; termsim ends when it ends, with its\n" \
    "                      exit code; everything after PROGRAM is its own\n"
#define TERMSIM_STRIPE_HELP                                                             \
    "  --stripe-port COMn  serve the stripe reader on COMn, one end of a virtual COM\n" \
    "                      pair whose other end is COM0, the library's port; without\n" \
    "                      it there is no stripe reader\n"
#else
#define TERMSIM_STRIPE_PORT "TTY"
#define TERMSIM_ENV_MODE    "(mode 0600)"
#define TERMSIM_RUN_STATUS                                                            \
    "                      TERMSDK_COM0 set; termsim ends when it ends, with its\n"   \
    "                      status (128+N when signal N ended it); everything after\n" \
    "                      PROGRAM is its own\n"
#define TERMSIM_STRIPE_HELP                                                              \
    "  --stripe-port TTY   serve the stripe reader on TTY (such as the Linux end of a\n" \
    "                      socat pair that Wine maps to a COM port) instead of a new\n"  \
    "                      pseudo-terminal\n"
#endif

constexpr const char *kUsage =
    "usage: termsim [--headless] [--script \"EVENTS\" | --demo] [--reader LIST] [--card FILE]\n"
    "               [--terminal FILE] [--keys FILE] [--workdir DIR] [--timeout SECONDS]\n"
    "               [--bad-mac] [--repeat N] [--log-cap SIZE] [--record FILE]\n"
    "               [--replay FILE] [--stripe-port " TERMSIM_STRIPE_PORT
    "] [--web] [--web-port N]\n"
    "               [--attach | --run [--] PROGRAM [ARGS...]]\n"
    "       termsim --help | --version\n";

constexpr const char *kHelp =
    "termsim: a simulated payment terminal (LCD, keypad, printer, card readers, PIN pad)\n"
    "carrying the termsdk demo payment application and a demo acquirer on 127.0.0.1.\n"
    "\n"
    "Options (--opt VALUE and --opt=VALUE are the same):\n"
    "  --headless          print every settled screen and receipt line to stdout; the\n"
    "                      keyboard is not read, so it needs --script, --demo,\n"
    "                      --replay or --web\n"
    "  --script \"EVENTS\"   feed keys and card events instead of the keyboard; the end\n"
    "                      of the script ends termsim\n"
    "  --demo              the script of one approved sale with the first reader of\n"
    "                      the list: \"1 1250 ENTER INSERT 1234 ENTER ENTER\" (SWIPE\n"
    "                      for the stripe, a pause for PC/SC, \"1 1250 ENTER TAP\n"
    "                      ENTER\" for a contactless reader)\n"
    "  --reader LIST       the readers attached, a comma list of at most one of each\n"
    "                      kind: contact or pcsc (the chip), contactless or xol (the\n"
    "                      tap), stripe (default contact,contactless,stripe); one card\n"
    "                      prompt polls them all\n"
    "  --card FILE         the card profile that INSERT, TAP and SWIPE present (default\n"
    "                      the built-in \"online-pin\" card); a bare NAME is also looked\n"
    "                      up as profiles/NAME.json in the data directory; a PC/SC\n"
    "                      reader reads the card its service has\n"
    "  --terminal FILE     the terminal parameter file (default: terminal.json of the\n"
    "                      data directory, else built-in parameters)\n"
    "  --keys FILE         the demo key file (default: demo-keys.txt of the data\n"
    "                      directory); stored keys that differ from it are replaced\n"
    "                      at start\n"
    "  --workdir DIR       the log, key files and receipts (default ~/.termsim); its\n"
    "                      parent must exist, and one termsim at a time uses it\n"
    "  --timeout SECONDS   time-out of every dialog, 1 to 3600 (default 60)\n"
    "  --bad-mac           send a wrong MAC, which the acquirer declines\n"
    "  --repeat N          run the script N times in a row, 1 to 1000000 (soak runs)\n"
    "  --log-cap SIZE      keep transaction.log below SIZE bytes (K, M or G: KiB, MiB,\n"
    "                      GiB; 4K to 1024G; default 16M): at start and between\n"
    "                      sales a log that has reached it moves to\n"
    "                      transaction.log.1, replacing the older one\n"
    "  --record FILE       write the session to FILE as JSON lines (mode 0600): every\n"
    "                      settled screen, key, card event, APDU, printed line and\n"
    "                      outcome, each with \"t\", milliseconds since the start;\n"
    "                      cardholder data and PIN data in the APDUs, and a digit\n"
    "                      echoed as \"*\", are hidden\n"
    "  --replay FILE       feed the keys and card events of a recording again, each\n"
    "                      once the screens before it have come, typing the card\n"
    "                      profile's PIN at a \"*\"; the first difference from the\n"
    "                      recording (screens and printed lines exactly but for the\n"
    "                      date, time and cryptogram; APDUs by header and status\n"
    "                      word; the exit status) ends termsim with status 8\n"
    "  --attach            be the terminal of an application in its own process: wait\n"
    "                      for one to attach (termsim_attach of libtermsim-client);\n"
    "                      prints TERMSIM_ADDRESS=127.0.0.1:PORT and TERMSIM_TOKEN=...\n"
    "                      and writes them to attach.env " TERMSIM_ENV_MODE
    " in the work\n"
    "                      directory; a script feeds the application's key polls\n"
    "  --run [--] PROGRAM [ARGS...]\n"
    "                      --attach, and start PROGRAM (looked up in PATH) in the work\n"
    "                      directory with TERMSIM_ADDRESS, TERMSIM_TOKEN and\n" TERMSIM_RUN_STATUS TERMSIM_STRIPE_HELP
    "  --web               also show the terminal in a web browser: termsim serves one\n"
    "                      page on 127.0.0.1 on a free port and prints its URL, with\n"
    "                      the run's token, on a line of its own (it opens nothing);\n"
    "                      with --headless the page is the keypad and no script is\n"
    "                      needed\n"
    "  --web-port N        --web on port N, 1 to 65535\n"
    "  --help              this text\n"
    "  --version           the termsim and termsdk versions\n"
    "\n"
    "Script events, separated by blanks: a run of digits (typed key by key), ENTER\n"
    "CANCEL CLEAR BACKSPACE ALPHA UP DOWN PAGE, INSERT TAP SWIPE REMOVE (card events),\n"
    "WAIT<ms>, TERM (termsim is sent SIGTERM); and the checks:\n"
    "  EXPECT \"TEXT\"       wait, up to the dialog time-out, until a line of the LCD\n"
    "                      shows TEXT\n"
    "  EXPECT-PRINT \"TEXT\" the same for a line printed since the last EXPECT-PRINT\n"
    "  EXPECT-EXIT N       the application ends with status N (the last event)\n"
    "The first check not met ends termsim with status 8, printing the screen and\n"
    "the check on stderr.\n"
    "\n"
    "SIGTERM or SIGINT while a sale is online ends that sale first: an approval it\n"
    "cannot complete is voided and its reversal, kept in the work directory as\n"
    "reversal-<STAN>.pending, goes to the host before the next sale or at the next\n"
    "start.\n"
    "\n"
    "The data directory is share/termsim of the install prefix (bin/../share/termsim),\n"
    "else the folder of the binary (the build tree): demo-keys.txt, terminal.json,\n"
    "profiles/ and keys/issuer-master-keys.json (the demo issuer's keys).\n"
    "\n"
    "Exit status of a scripted run (the outcome of its last sale):\n"
    "  0  approved, or the script made no sale\n"
    "  1  termsim could not run: the work directory, its lock, the demo acquirer, a\n"
    "     card profile or terminal parameter file that cannot be read\n"
    "  2  wrong command line\n"
    "  3  declined by the acquirer or the issuer (wrong PIN, MAC check failed, the\n"
    "     issuer's decline of a chip card), also a sale on the stripe after a chip\n"
    "     failure that the acquirer declines\n"
    "  4  declined by the card (an offline decline, the card's AAC, or an online\n"
    "     approval the terminal voided: the card failed, refused or left before\n"
    "     the second GENERATE AC, or termsim was stopped; it is reversed)\n"
    "  5  cancelled or timed out\n"
    "  6  device or key error: a bad key file, a key that cannot be stored or is\n"
    "     missing, no card reader, no answer from the acquirer, or an answer whose\n"
    "     MAC does not verify (\"Host MAC error\"), a chip card the terminal\n"
    "     cannot use\n"
    "  7  fell back to the stripe: the chip could not be used and the sale on the\n"
    "     stripe was approved\n"
    "  8  a check of the script (EXPECT, EXPECT-PRINT, EXPECT-EXIT) was not met, or\n"
    "     a replay differs from its recording\n"
    "  9  receipt not saved: a receipt or the sale's line in transaction.log could\n"
    "     not be written (a full disk); termsim shows \"RECEIPT NOT SAVED\" and ends\n"
    "A sale that the script ends before its outcome counts as cancelled (5). An\n"
    "interactive run ends with 0 at Exit. Errors are on stderr.\n"
    "With --attach the status is the last outcome the application reported\n"
    "(termsim_outcome); with --run it is the program's own status. When the script\n"
    "ends, the application is detached (its keys read CANCEL).\n";

int badUsage(const std::string &why) {
    std::fprintf(stderr, "termsim: %s\n%s(termsim --help tells more)\n", why.c_str(), kUsage);
    return kExitUsage;
}

int cannotRun(int status, const std::string &why) {
    std::fprintf(stderr, "termsim: %s\n", why.c_str());
    return status;
}

// A whole decimal number from 1 to `max`, digits only (no sign, no spaces),
// and no more digits than `max` has.
bool parseUpTo(const std::string &s, int max, int &out) {
    if (s.empty() || s.size() > std::to_string(max).size()) return false;
    for (unsigned char c : s)
        if (std::isdigit(c) == 0) return false;
    const int v = std::atoi(s.c_str());
    if (v < 1 || v > max) return false;
    out = v;
    return true;
}

// Whole seconds, 1 to 3600.
bool parseSeconds(const std::string &s, int &out) { return parseUpTo(s, 3600, out); }

// A count, 1 to 1000000.
bool parseCount(const std::string &s, int &out) { return parseUpTo(s, 1000000, out); }

// A TCP port, 1 to 65535.
bool parsePort(const std::string &s, int &out) { return parseUpTo(s, 65535, out); }

std::string exeDir() { return portable::executableDirectory(); }

bool isFile(const std::string &path) { return portable::isFile(path); }

bool isDirectory(const std::string &path) { return portable::isDirectory(path); }

// The work directory is made when it is missing, but only inside a
// directory that exists: a mistyped path is an error, not a new tree.
bool prepareWorkdir(std::string dir, std::string &error) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (isDirectory(dir)) return true;
    const auto slash = dir.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    if (!isDirectory(parent)) {
        error = "the parent of the work directory " + dir + " does not exist: " + parent;
        return false;
    }
    const int err = portable::makeDirectory(dir);
    if (err != 0 && !(err == EEXIST && isDirectory(dir))) {
        error = "cannot make the work directory " + dir + ": " + std::strerror(err);
        return false;
    }
    return true;
}

// One termsim at a time in a work directory: its key files, log and
// receipts would be mixed otherwise. The lock is on "termsim.lock"
// (released by the system when termsim ends, however it ends), which holds
// the pid of its owner.
bool lockWorkdir(const std::string &dir, std::string &error) {
    std::string owner, why;
    switch (portable::lockFile("termsim.lock", owner, why)) {
        case portable::LockResult::Locked: return true;
        case portable::LockResult::Busy:
            error = "the work directory " + dir + " is in use by another termsim" +
                    (owner.empty() ? "" : " (pid " + owner + ")") + "; give another --workdir";
            return false;
        case portable::LockResult::Failed: break;
    }
    error = "cannot lock " + dir + "/termsim.lock: " + why;
    return false;
}

// A data file (the demo keys, the terminal parameters, the card profiles,
// the issuer's keys): the data directory of the install prefix
// (bin/../share/termsim), else beside the binary (the build tree). Empty
// when neither holds it; looked names both places.
std::string dataFile(const std::string &name, std::string &looked) {
    const std::string dir = exeDir();
    std::string installed = dir + "/../share/termsim/" + name;
    std::string beside = dir + "/" + name;
    looked = installed + " or " + beside;
    if (isFile(installed)) return installed;
    if (isFile(beside)) return beside;
    return "";
}

// A path named on the command line is relative to where termsim was
// started, not to the work directory.
void absolutize(std::string &path) {
    if (path.empty() || portable::isAbsolute(path)) return;
    const std::string cwd = portable::currentDirectory();
    if (!cwd.empty()) path = cwd + "/" + path;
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
    bool demo = false;  // --demo: the script follows the reader, wherever --reader stands
    std::string workdir;
    const std::string home = portable::homeDirectory();
    workdir = (home.empty() ? std::string(".") : home) + "/.termsim";
    std::string cardFile, terminalFile, stripePort;
    std::string recordFile, replayFile;
    bool attach = false;
    std::vector<std::string> program;  // --run
    bool web = false;
    uint16_t webPort = 0;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0) {
            const auto eq = a.find('=');
            if (eq != std::string::npos) {
                v = a.substr(eq + 1);
                a.resize(eq);
                inlineValue = true;
            }
        }
        if (a == "--run") {
            if (inlineValue) return badUsage("--run takes the program after it: --run -- PROGRAM ARGS...");
            if (i + 1 < argc && std::strcmp(argv[i + 1], "--") == 0) ++i;
            if (i + 1 >= argc) return badUsage("--run needs a program");
            for (int j = i + 1; j < argc; ++j) program.emplace_back(argv[j]);
            attach = true;
            break;
        }
        const bool takesValue = a == "--script" || a == "--reader" || a == "--keys" || a == "--workdir" ||
                                a == "--timeout" || a == "--card" || a == "--terminal" || a == "--repeat" ||
                                a == "--log-cap" || a == "--record" || a == "--replay" || a == "--stripe-port" ||
                                a == "--web-port";
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) return badUsage(a + " needs a value");
            v = argv[++i];
        }
        const bool flag = a == "--headless" || a == "--demo" || a == "--bad-mac" || a == "--help" || a == "-h" ||
                          a == "--version" || a == "--attach" || a == "--web";
        if (!takesValue && !flag) return badUsage("unknown option: " + a);
        if (takesValue && v.empty() && a != "--script") return badUsage(a + " needs a value");
        if (flag && inlineValue) return badUsage(a + " takes no value");
        if (a == "--headless") topt.headless = true;
        else if (a == "--demo") {
            demo = true;
            haveScript = true;
        } else if (a == "--script") {
            script = v;
            haveScript = true;
            demo = false;
        } else if (a == "--reader") {
            std::string bad;
            if (!parseReaders(v, aopt.readers, bad)) return badUsage("unknown reader: " + bad);
        } else if (a == "--attach") attach = true;
        else if (a == "--stripe-port") stripePort = v;
        else if (a == "--card") cardFile = v;
        else if (a == "--terminal") terminalFile = v;
        else if (a == "--keys") aopt.keyFile = v;
        else if (a == "--workdir") workdir = v;
        else if (a == "--timeout") {
            if (!parseSeconds(v, aopt.timeoutSec)) return badUsage("--timeout takes 1 to 3600 seconds, not " + v);
        } else if (a == "--bad-mac") aopt.corruptMac = true;
        else if (a == "--log-cap") {
            if (!parseByteSize(v, aopt.logCap))
                return badUsage("--log-cap takes 4K to 1024G (bytes, or with K, M or G), not " + v);
        } else if (a == "--record") recordFile = v;
        else if (a == "--replay") replayFile = v;
        else if (a == "--web") web = true;
        else if (a == "--web-port") {
            int p = 0;
            if (!parsePort(v, p)) return badUsage("--web-port takes 1 to 65535, not " + v);
            webPort = static_cast<uint16_t>(p);
            web = true;
        } else if (a == "--repeat") {
            if (!parseCount(v, topt.repeat)) return badUsage("--repeat takes 1 to 1000000, not " + v);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : kExitCannotRun;
        } else if (a == "--version") {
            std::printf("termsim %s\ntermsdk %s (%s)\n", TERMSIM_VERSION, TERMSIM_VERSION, GetSDKVersion());
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : kExitCannotRun;
        } else return badUsage("unknown option: " + a);
    }
    // Headless, the keyboard is not read: without a script termsim would
    // wait at the main menu for ever.
    // A replay is a script of its own.
    if (!replayFile.empty() && haveScript) return badUsage("--replay takes no --script or --demo");
    if (!replayFile.empty() && topt.repeat != 1) return badUsage("--replay takes no --repeat");
    if (topt.headless && !haveScript && replayFile.empty() && !web)
        return badUsage("--headless needs --script, --demo, --replay or --web");
    // The interactive screen needs a terminal on both sides.
    if (!topt.headless && !portable::stdioIsTerminal())
        return badUsage("the interactive mode needs a terminal; use --headless with --script or --demo");
    if (demo) script = demoScript(aopt.readers.front());
    if (haveScript) {
        std::string error;
        auto events = parseScript(script, error);
        if (!events) return badUsage(error);
        topt.script = *events;
        topt.scripted = true;
    }
    if (aopt.keyFile.empty()) {
        std::string looked;
        aopt.keyFile = dataFile("demo-keys.txt", looked);
        if (aopt.keyFile.empty())
            return cannotRun(kExitDeviceOrKey, "no demo key file in " + looked + "; give one with --keys FILE");
    }
    // A bare profile name (no folder, not a file here) is one of the data
    // directory's profiles.
    if (!cardFile.empty() && cardFile.find('/') == std::string::npos && !isFile(cardFile)) {
        std::string looked;
        const std::string named = dataFile("profiles/" + cardFile + ".json", looked);
        if (!named.empty()) cardFile = named;
    }
    for (std::string *path : {&aopt.keyFile, &cardFile, &terminalFile, &recordFile, &replayFile}) absolutize(*path);
#ifndef _WIN32
    absolutize(stripePort);  // a tty's path; on Windows a port's name (COM5)
#endif
#ifdef TERMSIM_HAVE_ATTACH
    if (!program.empty()) {
        const std::string resolved = resolveProgram(program.front());
        if (resolved.empty()) return cannotRun(kExitCannotRun, "no program to run: " + program.front());
        program.front() = resolved;
    }
#endif
    std::string looked;
    const std::string issuerKeys = dataFile("keys/issuer-master-keys.json", looked);
    if (terminalFile.empty()) terminalFile = dataFile("terminal.json", looked);

    std::string error;
    if (!prepareWorkdir(workdir, error)) return cannotRun(kExitCannotRun, error);
    if (!portable::changeDirectory(workdir))
        return cannotRun(kExitCannotRun, "cannot use the work directory " + workdir + ": " + std::strerror(errno));
    if (!lockWorkdir(workdir, error)) return cannotRun(kExitCannotRun, error);
    capLog("transaction.log", aopt.logCap);

    // Without a parameter file (none installed, none given) the terminal
    // runs on built-in parameters.
    if (terminalFile.empty()) {
        aopt.params = emv::defaultParams();
    } else if (auto params = emv::loadParams(terminalFile, error)) {
        aopt.params = *params;
    } else {
        return cannotRun(kExitCannotRun, error);
    }
    const std::vector<KeyLine> keys = readKeyFile(aopt.keyFile, error);
    if (keys.empty()) return cannotRun(kExitDeviceOrKey, error);
    Devices devices;
    if (!cardFile.empty() && !devices.loadCard(cardFile, error)) return cannotRun(kExitCannotRun, error);
    Session::Options sopt;
    sopt.recordPath = recordFile;
    sopt.timeoutMs = static_cast<uint32_t>(aopt.timeoutSec) * 1000u;
    sopt.version = TERMSIM_VERSION;
    if (!replayFile.empty()) {
        sopt.replay = loadRecording(replayFile, error);
        if (!sopt.replay) return cannotRun(kExitCannotRun, error);
        // A "*" of the recording types the PIN of the card presented now.
        const auto holders = devices.cardholders();
        topt.script = replayEvents(*sopt.replay, holders.empty() ? "" : holders.front().second);
        topt.scripted = true;
    }
    Session session(sopt);
    if (!session.open(error)) return cannotRun(kExitCannotRun, error);
    topt.session = &session;
    readerdev::setApduObserver(
        [&session](const char *reader, std::span<const uint8_t> command, std::span<const uint8_t> response) {
            session.apdu(reader, command, response);
        });
    Acquirer acquirer(keys);
    // The issuer knows its cardholders' PINs (the card's, and the default
    // card's, which a PC/SC reader's service may hold).
    acquirer.addCard(Devices::kDemoPan, "1234");
    for (const auto &[pan, pin] : devices.cardholders()) acquirer.addCard(pan, pin);
    // The issuer's keys: those of the card's profile, then the card side's
    // key file of the data directory when there is one (it also says which
    // cards the issuer declines).
    for (const auto &[pan, key] : devices.issuerMasterKeys()) acquirer.setIssuerMasterKey(pan, key);
    if (!issuerKeys.empty() && !acquirer.loadIssuerKeys(issuerKeys, error)) return cannotRun(kExitDeviceOrKey, error);
    // The page offers every profile of the data directory, so the issuer
    // knows all their cardholders and keys.
    std::vector<std::string> profiles;
    std::string profilesDir, webDir;
    if (web) {
        const std::string index = dataFile("web/index.html", looked);
        if (index.empty()) return cannotRun(kExitCannotRun, "no web page in " + looked);
        webDir = index.substr(0, index.rfind('/'));
        const std::string any = dataFile("profiles/online-pin.json", looked);
        if (!any.empty()) profilesDir = any.substr(0, any.rfind('/'));
        std::error_code ec;
        if (!profilesDir.empty()) {
            for (const auto &entry : std::filesystem::directory_iterator(profilesDir, ec)) {
                if (entry.path().extension() != ".json") continue;
                const std::string name = entry.path().stem().string();
                // Read as a profile only: a second Devices would take the
                // reader models over.
                std::string why;
                const auto profile = emvcard::loadProfileFile(entry.path().string(), why);
                if (!web::isProfileName(name) || !profile || profile->applications.empty()) continue;
                profiles.push_back(name);
                for (const auto &a : profile->applications) {
                    acquirer.addCard(a.pan, a.pin);
                    if (!a.imkAc.empty()) acquirer.setIssuerMasterKey(a.pan, a.imkAc);
                }
            }
            std::sort(profiles.begin(), profiles.end());
        }
        if (!issuerKeys.empty() && !acquirer.loadIssuerKeys(issuerKeys, error))
            return cannotRun(kExitDeviceOrKey, error);
    }
    // The acquirer's record of approvals and reversals, in the work directory.
    if (!acquirer.setRecordFile("acquirer.txt", error)) return cannotRun(kExitCannotRun, error);
    const int port = acquirer.start();
    if (port <= 0) return cannotRun(kExitCannotRun, "cannot start the demo acquirer on 127.0.0.1");
    aopt.acquirerPort = port;

    if (!devices.start(error, stripePort)) return cannotRun(kExitDeviceOrKey, error);
    if (!devices.stripeMissing().empty()) std::fprintf(stderr, "termsim: %s\n", devices.stripeMissing().c_str());

#ifdef TERMSIM_HAVE_ATTACH
    std::unique_ptr<AttachServer> server;
    if (attach) {
        AttachServer::Options attachOptions;
        attachOptions.acquirerPort = port;
        attachOptions.program = program;
        attachOptions.headless = topt.headless;
        server = std::make_unique<AttachServer>(attachOptions);
        if (!server->listen(error)) return cannotRun(kExitCannotRun, error);
        // Ready for a shell (also in attach.env), before the screen opens.
        std::fputs(server->envLines().c_str(), stdout);
        std::fflush(stdout);
    }
#endif

    Terminal terminal(topt);
    const HostCallbacks cb = terminal.callbacks();
    InitSystem(&cb);
    terminal.onCardEvent([&devices, &terminal](EventKind k) {
        if (!devices.cardEvent(k)) {
            std::string readers;
            for (Backend b : devices.attached()) readers += (readers.empty() ? "" : ", ") + std::string(backendName(b));
            terminal.status(std::string(eventName(Event{k, 0, {}})) +
                            " ignored: no reader for it (attached: " + readers + "); see 3.Reader settings");
        }
    });

    // The demo acquirer works with the keys of the key file, so the stored
    // keys must be the same: keys stored by a run with another key file (or
    // none at all) are replaced with those of this one.
    if (!storedKeysMatch(keys)) {
        const bool hadKeys = Zel_FileExist("tmk.dat") == 1 || Zel_FileExist("pinwk.dat") == 1 ||
                             Zel_FileExist("macwk.dat") == 1 || Zel_FileExist("deswk.dat") == 1;
        if (!storeKeys(keys, error)) terminal.fail(kExitDeviceOrKey, "key loading failed: " + error);
        if (hadKeys) terminal.status("the stored keys differ from " + aopt.keyFile + ": stored its keys again");
    }
    terminal.status(std::string(GetSDKVersion()) + " | acquirer 127.0.0.1:" + std::to_string(port));
    std::unique_ptr<WebFront> webFront;
    if (web) {
        WebFront::Options wopt;
        wopt.port = webPort;
        // One token per run: the attach server's when there is one.
#ifdef TERMSIM_HAVE_ATTACH
        wopt.token = server ? server->token() : makeRunToken();
#else
        wopt.token = makeRunToken();
#endif
        wopt.webDir = webDir;
        wopt.profiles = profiles;
        wopt.card = cardFile.empty() ? "online-pin" : std::filesystem::path(cardFile).stem().string();
        wopt.chooseProfile = [&devices, &terminal, profilesDir](const std::string &name, std::string &why) {
            devices.cardEvent(EventKind::Remove);
            if (!devices.loadCard(profilesDir + "/" + name + ".json", why)) return false;
            terminal.status("card profile " + name + " in the readers");
            return true;
        };
        webFront = std::make_unique<WebFront>(terminal, std::move(wopt));
        if (!webFront->start(error)) terminal.fail(kExitCannotRun, error);
        terminal.addListener(*webFront);
        // The URL alone on its line, for a person or a script to pick up.
        if (topt.headless) {
            std::printf("%s\n", webFront->url().c_str());
            std::fflush(stdout);
        } else {
            terminal.status("web page: " + webFront->url());
        }
    }
#ifdef TERMSIM_HAVE_ATTACH
    if (server) {
        // The readers the application may use take their card events.
        devices.attach(aopt.readers);
        terminal.finish(server->run(terminal, devices));
    }
#endif
    TerminalHost host(terminal);
    DemoApp app(host, devices, aopt);
    installStopSignals();
    const int status = app.run();
    terminal.finish(topt.scripted ? status : kExitApproved);
}
