// An application attached to termsim against the same work in process:
// a key press to the next screen the application draws, one APDU through
// the Kwt350 link, and what an idle dialog sends. termsim runs headless as
// a child (--attach, a script of keys); the in-process side has the same
// dialog on a host table of its own and the same reader model.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "ReaderModels.h"
#include "termsdk.h"
#include "termsim_client.h"
#include "termsim_protocol.h"

namespace {

// ------------------------------------------------------------ termsim
struct Termsim {
    pid_t pid = -1;
    std::string dir, address, token;

    bool start(std::string &why) {
        if (pid > 0) return true;
        dir = (std::filesystem::temp_directory_path() / "termsim-attach-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            why = "no temporary directory";
            return false;
        }
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string work = dir + "/work";
            // The card first, then keys: every poll of the application gets one.
            execl(TERMSIM_EXE, "termsim", "--headless", "--workdir", work.c_str(), "--repeat", "1000000", "--script",
                  "INSERT 1 2 3 4 5 6 7 8 9 0", "--attach", static_cast<char *>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir + "/work/attach.env");
            std::string a, t;
            if (std::getline(in, a) && std::getline(in, t) && a.rfind("TERMSIM_ADDRESS=", 0) == 0 &&
                t.rfind("TERMSIM_TOKEN=", 0) == 0) {
                address = a.substr(16);
                token = t.substr(14);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why = "termsim --attach did not start";
        return false;
    }
    bool attach(std::string &why) {
        if (!start(why)) return false;
        setenv("TERMSIM_TOKEN", token.c_str(), 1);
        const int32_t rc = termsim_attach(address.c_str(), nullptr);
        if (rc != TERMSIM_OK) {
            why = termsim_error_text(rc);
            return false;
        }
        return true;
    }
    ~Termsim() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};
Termsim g_termsim;

// ------------------------------------------------------------ the in-process host
char g_lines[8][64];
int32_t TERMSDK_CALL localKeyPressed(void) { return 1; }
int32_t TERMSDK_CALL localPopKey(void) { return '1'; }
int32_t TERMSDK_CALL localClear(void) {
    std::memset(g_lines, 0, sizeof g_lines);
    return 0;
}
int32_t TERMSDK_CALL localText(const char *text, uint16_t line, int32_t, uint8_t) {
    if (line < 8) std::snprintf(g_lines[line], sizeof g_lines[line], "%s", text);
    return 0;
}
const char *TERMSDK_CALL localString(int32_t) { return ""; }
HostCallbacks localTable() {
    HostCallbacks cb{};
    cb.getStringById = localString;
    cb.isKeyPressed = localKeyPressed;
    cb.popKey = localPopKey;
    cb.clearScreen = localClear;
    cb.displayText = localText;
    return cb;
}

// The dialog: wait for a key, draw the next screen with it.
int g_keys = 0;
void keyToScreen() {
    while (Zel_KeypadKeypressed() == 0) {
    }
    const int32_t k = Zel_KeypadKeyPopKey();
    char text[24];
    std::snprintf(text, sizeof text, "KEY %d", k & 0xFF);
    Zel_LcdClearScreen();
    Zel_LcdDispText("AMOUNT", 0, ALIGN_CENTER, 1);
    Zel_LcdDispText(text, 3, ALIGN_RIGHT, 0);
    ++g_keys;
}

bench::Register keyCase({
    "attached: key press to the next screen",
    "the same dialog on an in-process host table",
    0,
    [](std::string &why) { return g_termsim.attach(why); },
    [] {
        InitSystem(termsim_host_callbacks());
        keyToScreen();
    },
    [] {
        static const HostCallbacks local = localTable();
        InitSystem(&local);
        keyToScreen();
    },
    nullptr,
    [] { termsim_detach(); },
});

// ------------------------------------------------------------ one APDU
const uint8_t kSelectPse[] = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.',
                              'S',  'Y',  'S',  '.',  'D',  'D', 'F', '0', '1', 0x00};
std::vector<uint8_t> g_attachedReply, g_localReply;
readerdev::Kwt350Model *g_model = nullptr;

std::vector<uint8_t> selectPse() {
    uint8_t r[512];
    int32_t n = 0;
    Zel_ICCardReaderTranceiveData(0, kSelectPse, static_cast<int32_t>(sizeof kSelectPse), r, &n);
    return std::vector<uint8_t>(r, r + (n > 0 && n <= 512 ? n : 0));
}

bench::Register apduCase({
    "attached: one APDU on the Kwt350 link",
    "the in-process link to the same reader model",
    0,
    [](std::string &why) {
        if (!g_termsim.attach(why)) return false;
        Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
        // The script's INSERT comes with the application's first key polls.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Zel_ICCardReaderIsCardInserted() != 1) {
            if (std::chrono::steady_clock::now() > until) {
                why = "no card in termsim's Kwt350 reader";
                return false;
            }
            if (Zel_KeypadKeypressed() != 0) Zel_KeypadKeyPopKey();
        }
        if (Zel_ICCardReaderReset() != 0) {
            why = "termsim's card did not power up";
            return false;
        }
        g_model = new readerdev::Kwt350Model();
        g_model->contactPresent = true;
        InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
        if (Zel_ICCardReaderReset() != 0) {
            why = "the in-process card did not power up";
            return false;
        }
        return true;
    },
    [] {
        InitKwt350SmartCardReaderModule(termsim_transmit_function(READER_DEVICE_KWT350));
        g_attachedReply = selectPse();
    },
    [] {
        InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
        g_localReply = selectPse();
        g_model->requests.clear();
        g_model->replyLengthsOnEntry.clear();
    },
    // (The check runs before the timed rounds.)
    [](std::string &why) {
        InitKwt350SmartCardReaderModule(termsim_transmit_function(READER_DEVICE_KWT350));
        g_attachedReply = selectPse();
        InitKwt350SmartCardReaderModule(readerdev::Kwt350Model::transmitFn());
        g_localReply = selectPse();
        if (g_attachedReply.size() < 2 || g_attachedReply != g_localReply) {
            auto hex = [](const std::vector<uint8_t> &v) {
                std::string out;
                char b[4];
                for (uint8_t x : v) {
                    std::snprintf(b, sizeof b, "%02X", x);
                    out += b;
                }
                return out;
            };
            why = "the attached and the in-process SELECT answered differently: " + hex(g_attachedReply) + " / " +
                  hex(g_localReply);
            return false;
        }
        return true;
    },
    [] {
        termsim_detach();
        delete g_model;
        g_model = nullptr;
    },
});

// ------------------------------------------------------------ idling
// A termsim of the bench's own that counts what the client sends.
struct Counter {
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<int> messages{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    bool start() {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd, 1) != 0 ||
            getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }
    void serve() {
        const int c = accept(listenFd, nullptr, nullptr);
        std::vector<uint8_t> in;
        uint8_t chunk[4096];
        bool greeted = false;
        while (!stop) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t got = recv(c, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            in.insert(in.end(), chunk, chunk + got);
            tsp_frame f;
            int k;
            while ((k = tsp_split(in.data(), in.size(), &f)) > 0) {
                ++messages;
                in.erase(in.begin(), in.begin() + k);
                if (!greeted) {
                    greeted = true;
                    uint8_t w[32];
                    tsp_writer wr;
                    tsp_writer_init(&wr, w, sizeof w);
                    tsp_begin(&wr, TSP_WELCOME);
                    tsp_put_u16(&wr, TSP_MAJOR);
                    tsp_put_u16(&wr, TSP_MINOR);
                    tsp_put_u16(&wr, 1);
                    tsp_put_u8(&wr, 0);
                    const size_t len = tsp_end(&wr);
                    send(c, w, len, MSG_NOSIGNAL);
                }
            }
        }
        close(c);
    }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (listenFd >= 0) close(listenFd);
    }
};
Counter *g_counter = nullptr;
int g_before = 0;

bench::Register idleCase({
    "attached: an idle dialog's poll (no key, same screen)",
    "the same poll on an in-process host table",
    0,
    [](std::string &why) {
        g_counter = new Counter();
        setenv("TERMSIM_TOKEN", "idle", 1);
        if (!g_counter->start() ||
            termsim_attach(("127.0.0.1:" + std::to_string(g_counter->port)).c_str(), nullptr) != TERMSIM_OK) {
            why = "no counting termsim";
            return false;
        }
        Zel_LcdDispText("IDLE", 1, 0, 0);
        Zel_KeypadKeypressed();  // the screen and the one poll of the wait
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_before = g_counter->messages;
        return true;
    },
    [] {
        InitSystem(termsim_host_callbacks());
        Zel_KeypadKeypressed();
    },
    [] {
        static HostCallbacks idle = [] {
            HostCallbacks cb = localTable();
            cb.isKeyPressed = [](void) -> int32_t { return 0; };
            return cb;
        }();
        InitSystem(&idle);
        Zel_KeypadKeypressed();
    },
    // (The check runs before the timed rounds: a second of idle polls.)
    [](std::string &why) {
        InitSystem(termsim_host_callbacks());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) Zel_KeypadKeypressed();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int sent = g_counter->messages - g_before;
        if (sent != 0) {
            why = "the idle dialog sent " + std::to_string(sent) + " messages in a second";
            return false;
        }
        return true;
    },
    [] {
        termsim_detach();
        g_counter->end();
        delete g_counter;
        g_counter = nullptr;
    },
});

}  // namespace
