// termsim --attach as a process: who may attach, where it listens, and
// what each side does when the other goes away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "termsdk.h"
#include "termsim_client.h"
#include "termsim_protocol.h"
#include "AttachSupport.h"

namespace {

using attachtest::Bytes;
using attachtest::frame;
using attachtest::readFile;
using attachtest::scaled;
using namespace std::chrono_literals;

Bytes hello(const std::string &token, uint16_t major = TSP_MAJOR) {
    return frame(TSP_HELLO, [&](tsp_writer &w) {
        tsp_put_u16(&w, major);
        tsp_put_u16(&w, 0);
        tsp_put_u8(&w, static_cast<uint8_t>(token.size()));
        tsp_put_bytes(&w, token.data(), token.size());
    });
}

// A raw connection to termsim.
class Raw {
public:
    explicit Raw(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Raw() { close(fd_); }
    bool ok() const { return ok_; }
    void send(const Bytes &b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // The next message, or type 0 when the connection closed (or nothing
    // came before the deadline: type 0xFF).
    tsp_server_msg next(Bytes &store) {
        tsp_server_msg m{};
        const auto until = std::chrono::steady_clock::now() + scaled(5000);
        for (;;) {
            tsp_frame f;
            const int n = tsp_split(in_.data(), in_.size(), &f);
            if (n > 0) {
                store.assign(in_.begin(), in_.begin() + n);
                in_.erase(in_.begin(), in_.begin() + n);
                tsp_frame g;
                tsp_split(store.data(), store.size(), &g);
                const char *why = "";
                EXPECT_EQ(tsp_decode_server(&g, &m, &why), 0) << why;
                return m;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m.type = 0xFF;
                return m;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t chunk[4096];
            const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                m.type = 0;
                return m;
            }
            in_.insert(in_.end(), chunk, chunk + got);
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    Bytes in_;
};

class TermsimAttach : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/termsim-attach-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        termsim_detach();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ASSERT_EQ(chdir(previous_.c_str()), 0);
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Starts termsim --attach headless (the script is never reached unless
    // an application polls) and reads its address and token.
    void start(const std::string &script = "1") {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const int out = open((dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const std::string work = dir_ + "/work";
            execl(TERMSIM_EXE, "termsim", "--headless", "--workdir", work.c_str(), "--script", script.c_str(),
                  "--attach", static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string env = dir_ + "/work/attach.env";
        const auto until = std::chrono::steady_clock::now() + scaled(10000);
        std::string text;
        while (std::chrono::steady_clock::now() < until) {
            text = readFile(env);
            if (text.find("TERMSIM_TOKEN=") != std::string::npos && text.back() == '\n') break;
            std::this_thread::sleep_for(10ms);
        }
        const auto a = text.find("TERMSIM_ADDRESS=127.0.0.1:");
        const auto t = text.find("TERMSIM_TOKEN=");
        ASSERT_NE(a, std::string::npos) << text;
        ASSERT_NE(t, std::string::npos) << text;
        port_ = std::atoi(text.c_str() + a + std::strlen("TERMSIM_ADDRESS=127.0.0.1:"));
        token_ = text.substr(t + 14, text.find('\n', t) - t - 14);
        address_ = "127.0.0.1:" + std::to_string(port_);
        struct stat st {};
        ASSERT_EQ(stat(env.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::string output() { return readFile(dir_ + "/out.txt"); }
    bool waitOutput(const std::string &text) {
        const auto until = std::chrono::steady_clock::now() + scaled(10000);
        while (std::chrono::steady_clock::now() < until) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string dir_, previous_, token_, address_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The listening socket of the port, from the kernel's table: bound to
// 127.0.0.1 only.
TEST_F(TermsimAttach, ListensOnLoopbackOnlyWithAFreshToken) {
    start();
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port_);
    const std::string tcp = readFile("/proc/net/tcp") + readFile("/proc/net/tcp6");
    std::istringstream lines(tcp);
    std::string line;
    std::vector<std::string> locals;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) locals.push_back(local);
    }
    ASSERT_EQ(locals.size(), 1u) << tcp;
    EXPECT_EQ(locals[0], std::string("0100007F") + want);
    EXPECT_EQ(token_.size(), 32u);
    // Printed for a shell too.
    EXPECT_NE(output().find("TERMSIM_TOKEN=" + token_), std::string::npos);
    // Another run, another token.
    const std::string first = token_;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::remove((dir_ + "/work/attach.env").c_str());
    start();
    EXPECT_NE(token_, first);
}

TEST_F(TermsimAttach, RefusesConnectionsWithoutTheTokenAndLogsWhy) {
    start();
    struct Case {
        const char *name;
        Bytes first;
        uint8_t reason;  // 0: closed without an answer
        const char *logged;
    };
    const std::string wrong = token_.substr(0, 31) + (token_[31] == '0' ? "1" : "0");
    const Case cases[] = {
        {"no token", hello(""), TSP_REFUSE_TOKEN, "refused an application: no token"},
        {"wrong token", hello(wrong), TSP_REFUSE_TOKEN, "refused an application: wrong token"},
        {"token with more after it", hello(token_ + "x"), TSP_REFUSE_TOKEN, "wrong token"},
        {"other major version", hello(token_, 2), TSP_REFUSE_VERSION,
         "other protocol version: the application speaks 2.0, termsim 1.0"},
        {"a message before the hello", frame(TSP_POLL), 0, "refused a message before the hello"},
        {"a malformed hello", Bytes{TSP_HELLO, 0, 1, 0}, 0, "refused a malformed message 0x01: message cut short"},
        {"an oversized frame", Bytes{TSP_DISPLAY, 0xFF, 0xFF}, 0, "refused a frame longer than the protocol allows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Raw r(port_);
        ASSERT_TRUE(r.ok());
        r.send(c.first);
        Bytes store;
        tsp_server_msg m = r.next(store);
        if (c.reason != 0) {
            ASSERT_EQ(m.type, TSP_REFUSED);
            EXPECT_EQ(m.reason, c.reason);
            m = r.next(store);
        }
        EXPECT_EQ(m.type, 0) << "the connection stays open";
        EXPECT_TRUE(waitOutput(c.logged)) << output();
    }
    // Through the client: its own code.
    setenv("TERMSIM_TOKEN", wrong.c_str(), 1);
    EXPECT_EQ(termsim_attach(address_.c_str(), nullptr), TERMSIM_E_TOKEN);
    // Nothing was attached by any of them.
    EXPECT_EQ(output().find("application attached"), std::string::npos);
}

TEST_F(TermsimAttach, ASecondApplicationIsRefusedWhileOneIsAttached) {
    start();
    setenv("TERMSIM_TOKEN", token_.c_str(), 1);
    ASSERT_EQ(termsim_attach(address_.c_str(), nullptr), TERMSIM_OK);
    Raw second(port_);
    second.send(hello(token_));
    Bytes store;
    const tsp_server_msg m = second.next(store);
    ASSERT_EQ(m.type, TSP_REFUSED);
    EXPECT_EQ(m.reason, TSP_REFUSE_BUSY);
    EXPECT_TRUE(waitOutput("refused an application: another application is attached"));
    EXPECT_EQ(termsim_connected(), 1);
}

// The application goes away without a word: termsim waits for the next.
TEST_F(TermsimAttach, AfterTheApplicationDiesTermsimWaitsAgain) {
    start();
    {
        Raw app(port_);
        app.send(hello(token_));
        Bytes store;
        ASSERT_EQ(app.next(store).type, TSP_WELCOME);
        app.send(frame(TSP_DISPLAY, [](tsp_writer &w) {
            tsp_put_u8(&w, TSP_OP_TEXT);
            tsp_put_u16(&w, 1);
            tsp_put_i32(&w, 0);
            tsp_put_u8(&w, 0);
            tsp_put_text(&w, "FIRST APP");
        }));
        app.send(Bytes{TSP_DISPLAY, 0, 9, TSP_OP_TEXT});  // cut off by the end of the connection
    }
    ASSERT_TRUE(waitOutput("the application closed the connection")) << output();
    Raw next(port_);
    next.send(hello(token_));
    Bytes store;
    EXPECT_EQ(next.next(store).type, TSP_WELCOME);
    EXPECT_NE(output().find("FIRST APP"), std::string::npos) << "the first application's screen was not shown";
    EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "termsim ended";
}

// termsim goes away: the application's keys read CANCEL and its
// transmits fail at once, within its time-out.
TEST_F(TermsimAttach, WhenTermsimDiesTheApplicationEnds) {
    start();
    setenv("TERMSIM_TOKEN", token_.c_str(), 1);
    ASSERT_EQ(termsim_attach(address_.c_str(), nullptr), TERMSIM_OK);
    ASSERT_TRUE(waitOutput("application attached"));
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    const auto start = std::chrono::steady_clock::now();
    // A dialog waiting for a key returns: the menu sees CANCEL.
    MenuItem items[] = {{1, 1, 0, 0, 0}};
    MenuRecord menu{0, items, 1, 0};
    EXPECT_EQ(dispMenu(&menu), TERMSDK_MENU_CANCEL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(5000));
    EXPECT_EQ(termsim_connected(), 0);
    Zel_ICCardReaderSetDeviceType(READER_DEVICE_KWT350);
    EXPECT_EQ(Zel_ICCardReaderIsCardInserted(), TERMSIM_LINK_ERROR);
}

}  // namespace
