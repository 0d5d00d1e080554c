#include "FuzzSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "termsdk.h"

namespace fs = std::filesystem;

namespace fuzzsupport {

namespace {
std::vector<std::string> g_args;
std::vector<char *> g_argv;

bool isPathFlag(const std::string &a, std::string &name) {
    static const char *kFlags[] = {"-artifact_prefix=",    "-exact_artifact_path=", "-dict=",
                                   "-merge_control_file=", "-features_dir=",        "-dump_coverage_dir="};
    for (const char *f : kFlags) {
        if (a.rfind(f, 0) == 0) {
            name = f;
            return true;
        }
    }
    return false;
}

std::string absolute(const std::string &p, bool keepSlash) {
    if (p.empty()) return p;
    std::string out = fs::absolute(p).lexically_normal().string();
    if (keepSlash && p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}
}  // namespace

void enterPrivateDirectory(int *argc, char ***argv) {
    bool hasArtifactPrefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string a = (*argv)[i];
        std::string flag;
        if (i == 0) {
            // libFuzzer insists on the very same argv[0] (see below).
        } else if (isPathFlag(a, flag)) {
            if (flag == "-artifact_prefix=") hasArtifactPrefix = true;
            // A prefix may end in a directory separator or in a name stem.
            a.replace(flag.size(), std::string::npos, absolute(a.substr(flag.size()), true));
        } else if (a.empty() || a[0] != '-') {
            a = absolute(a, false);
        }
        g_args.push_back(a);
    }
    if (!hasArtifactPrefix) g_args.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
    g_argv.push_back((*argv)[0]);
    for (size_t i = 1; i < g_args.size(); ++i) g_argv.push_back(g_args[i].data());
    g_argv.push_back(nullptr);
    *argc = static_cast<int>(g_args.size());
    *argv = g_argv.data();

    std::string tmpl = (fs::temp_directory_path() / "termsdk-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) fail("cannot create a working directory");
    fs::current_path(tmpl);
    // libFuzzer's multi-process modes (-merge, -fork, -jobs) start argv[0]
    // again from here: a relative program path gets a link to this program.
    const std::string self = (*argv)[0];
    if (!self.empty() && self[0] != '/' && self.find('/') != std::string::npos) {
        std::error_code ec;
        fs::create_directories(fs::path(self).parent_path(), ec);
        fs::create_symlink(fs::read_symlink("/proc/self/exe", ec), self, ec);
    }
    // The directory is left behind only when the process dies on a finding.
    static const std::string dir = tmpl;
    std::atexit([] {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(dir, ec);
    });
}

void startInput() {
    testsupport::resetLibrary();
    testsupport::VirtualClock::install();
    testsupport::clearLog();
}

void fail(const char *what, long long detail) {
    std::fprintf(stderr, "FINDING: %s (%lld)\n", what, detail);
    std::fflush(stderr);
    std::abort();
}

void checkHostQuiet() {
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())
        fail("the fake host reported a failure (a dialog went on after its last key)");
}

void scriptKeys(FuzzedDataProvider &in, testsupport::FakeHost &host, size_t maxEntries) {
    static const int kKeys[] = {KEY_ENTER, KEY_CLEAR, KEY_BACKSPACE, KEY_ALPHA, KEY_PAGE, KEY_CANCEL,
                                KEY_UP,    KEY_DOWN,  '0',           '1',       '2',      '3',
                                '4',       '5',       '6',           '7',       '8',      '9'};
    for (size_t n = 0; n < maxEntries && in.remaining_bytes() > 0; ++n) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        if (op < 200) {
            host.key(kKeys[op % std::size(kKeys)]);
        } else if (op < 230) {
            host.key(in.ConsumeIntegral<uint16_t>());
        } else if (op < 245) {
            host.idle(in.ConsumeIntegralInRange<uint32_t>(1, 2000));
        } else {
            host.advance(in.ConsumeIntegral<uint32_t>());
        }
    }
    host.key(KEY_CANCEL);
}

std::string text(FuzzedDataProvider &in, size_t maxLen) {
    std::string s = in.ConsumeRandomLengthString(maxLen);
    for (char &c : s)
        if (c == '\0') c = ' ';
    return s;
}

}  // namespace fuzzsupport

// The one start-up of every target, run once before the first input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzzsupport::enterPrivateDirectory(argc, argv);
    return 0;
}
