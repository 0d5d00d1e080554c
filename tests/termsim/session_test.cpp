// termsim's script checks and session files: the EXPECT events as the
// script reads them, the checks on a virtual clock, what a recording hides,
// and a replay's comparison with its recording.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Events.h"
#include "Session.h"
#include "Tlv.h"
#include "TestEnv.h"

namespace {

using termsim::Event;
using termsim::EventKind;
using termsim::Recording;
using termsim::Screen;
using termsim::Session;

emvcard::Bytes hex(const std::string &text) {
    emvcard::Bytes out;
    EXPECT_TRUE(emvcard::parseHex(text, out)) << text;
    return out;
}

Screen screenOf(const std::vector<std::string> &lines, const std::vector<size_t> &highlighted = {}) {
    Screen s;
    for (size_t i = 0; i < lines.size() && i < Screen::kLines; ++i) s.lines[i] = lines[i];
    for (size_t i : highlighted) s.highlight[i] = true;
    return s;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ------------------------------------------------------------ the script

TEST(ScriptChecks, ParseIntoTheirEvents) {
    std::string error;
    auto events = termsim::parseScript(
        R"(1 EXPECT "ENTER PIN" expect-print RESULT EXPECT "say \"hi\" \\ now" EXPECT-EXIT 3)", error);
    ASSERT_TRUE(events) << error;
    ASSERT_EQ(events->size(), 5u);
    EXPECT_EQ((*events)[0].kind, EventKind::Key);
    EXPECT_EQ((*events)[1].kind, EventKind::Expect);
    EXPECT_EQ((*events)[1].text, "ENTER PIN");
    EXPECT_EQ((*events)[2].kind, EventKind::ExpectPrint);
    EXPECT_EQ((*events)[2].text, "RESULT");
    EXPECT_EQ((*events)[3].text, "say \"hi\" \\ now");
    EXPECT_EQ((*events)[4].kind, EventKind::ExpectExit);
    EXPECT_EQ((*events)[4].value, 3);
}

TEST(ScriptChecks, MalformedChecksAreRefusedWithTheReason) {
    struct Case {
        const char *script;
        const char *error;
    };
    const Case cases[] = {
        {R"(EXPECT "open)", "unterminated quote"},
        {"EXPECT", "EXPECT needs a text"},
        {R"(EXPECT "")", "needs a text that is not empty"},
        {"EXPECT-EXIT", "EXPECT-EXIT needs a status"},
        {"EXPECT-EXIT x", "EXPECT-EXIT takes a status of 0 to 255, not x"},
        {"EXPECT-EXIT 256", "not 256"},
        {R"(EXPECT-EXIT "0")", "EXPECT-EXIT takes a status"},
        {"EXPECT-EXIT 0 ENTER", "EXPECT-EXIT is the script's last event"},
        {R"(1 "loose")", "a quoted text belongs after EXPECT"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(termsim::parseScript(c.script, error)) << c.script;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.script << ": " << error;
    }
}

// ------------------------------------------------------------ the checks

struct Clock {
    uint64_t ms = 1000;
};

Session::Options onClock(Clock &clock, uint32_t timeoutMs = 5000) {
    Session::Options o;
    o.timeoutMs = timeoutMs;
    o.clockMs = [&clock] { return clock.ms; };
    return o;
}

Event expect(EventKind kind, const std::string &text) { return Event{kind, 0, text}; }

TEST(SessionChecks, ExpectWaitsForItsScreenUpToTheTimeout) {
    Clock clock;
    Session s(onClock(clock));
    std::vector<std::string> failures;
    s.onFailure([&](const std::string &why) { failures.push_back(why); });
    const Event e = expect(EventKind::Expect, "APPROVED");
    s.screen(screenOf({"SALE", "", "PROCESSING"}));
    EXPECT_EQ(s.gate(e, 1), Session::Gate::Wait);
    clock.ms += 4999;
    EXPECT_EQ(s.gate(e, 1), Session::Gate::Wait);
    s.screen(screenOf({"      APPROVED", "AUTH 1"}));
    EXPECT_EQ(s.gate(e, 1), Session::Gate::Go);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(s.applicationEnded(0), 0);
}

TEST(SessionChecks, AnUnmetExpectFailsAtTheTimeoutAndEndsWithStatus8) {
    Clock clock;
    Session s(onClock(clock, 2000));
    std::vector<std::string> failures;
    s.onFailure([&](const std::string &why) { failures.push_back(why); });
    s.screen(screenOf({"MAIN MENU"}));
    const Event e = expect(EventKind::Expect, "APPROVED");
    EXPECT_EQ(s.gate(e, 7), Session::Gate::Wait);
    clock.ms += 1999;
    EXPECT_EQ(s.gate(e, 7), Session::Gate::Wait);
    clock.ms += 1;
    EXPECT_EQ(s.gate(e, 7), Session::Gate::Failed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "EXPECT \"APPROVED\" failed: no line of the LCD showed it within 2 s");
    // The time-out runs from when the script reached the check, not from
    // the start.
    Clock late;
    late.ms = 50000;
    Session t(onClock(late, 2000));
    EXPECT_EQ(t.gate(e, 1), Session::Gate::Wait);
    late.ms += 1000;
    EXPECT_EQ(t.gate(e, 1), Session::Gate::Wait);
    EXPECT_EQ(s.applicationEnded(0), 8);
}

TEST(SessionChecks, ExpectPrintLooksAfterTheLineThatMetThePreviousOne) {
    Clock clock;
    Session s(onClock(clock));
    std::vector<std::string> failures;
    s.onFailure([&](const std::string &why) { failures.push_back(why); });
    s.printed("SHOP");
    s.printed("RESULT   APPROVED");
    s.printed("AUTH 1");
    EXPECT_EQ(s.gate(expect(EventKind::ExpectPrint, "APPROVED"), 1), Session::Gate::Go);
    // "SHOP" came before the line that met the last check.
    EXPECT_EQ(s.gate(expect(EventKind::ExpectPrint, "SHOP"), 2), Session::Gate::Wait);
    EXPECT_EQ(s.gate(expect(EventKind::ExpectPrint, "AUTH"), 3), Session::Gate::Go);
    s.printed("SHOP 2");
    EXPECT_EQ(s.gate(expect(EventKind::ExpectPrint, "SHOP"), 4), Session::Gate::Go);
    EXPECT_EQ(s.gate(expect(EventKind::ExpectPrint, "NEVER"), 5), Session::Gate::Wait);
    clock.ms += 5000;
    EXPECT_EQ(s.gate(expect(EventKind::ExpectPrint, "NEVER"), 5), Session::Gate::Failed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("EXPECT-PRINT \"NEVER\" failed"), std::string::npos) << failures[0];
}

TEST(SessionChecks, TheApplicationsEndChecksWhatTheScriptLeft) {
    struct Case {
        const char *name;
        std::deque<Event> left;
        int status;
        int result;
        const char *failure;
    };
    const std::vector<Case> cases = {
        {"exit met", {Event{EventKind::ExpectExit, 3, {}}}, 3, 3, ""},
        {"exit not met",
         {Event{EventKind::ExpectExit, 0, {}}},
         5,
         8,
         "EXPECT-EXIT 0 failed: the application ended with status 5"},
        {"keys left are no check", {Event{EventKind::Key, '1', {}}}, 4, 4, ""},
        {"expect left",
         {expect(EventKind::Expect, "RECEIPT"), Event{EventKind::ExpectExit, 0, {}}},
         0,
         8,
         "EXPECT \"RECEIPT\" failed: the application ended (status 0) before it was met"},
        {"expect met by the last screen",
         {expect(EventKind::Expect, "MENU"), Event{EventKind::ExpectExit, 0, {}}},
         0,
         0,
         ""},
    };
    for (const Case &c : cases) {
        Clock clock;
        Session s(onClock(clock));
        std::string failure;
        s.onFailure([&](const std::string &why) { failure = why; });
        s.screen(screenOf({"MAIN MENU"}));
        EXPECT_EQ(s.applicationEnded(c.status, c.left), c.result) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
    }
}

// ------------------------------------------------------------ masking

TEST(RecordingMask, HidesCardholderDataAsTheLibrarysTracesDo) {
    struct Case {
        const char *name;
        bool command;
        const char *apdu;
        const char *masked;
    };
    const Case cases[] = {
        {"select stays", true, "00A404000E315041592E5359532E444446303100", "00A404000E315041592E5359532E444446303100"},
        // PAN: the last four digits stay; track 2: the PAN's last four.
        {"record", false, "70105A0840000000000000025F24033012319000", "70105A08************00025F2403******9000"},
        {"track 2 and name", false, "7012570A4000000000000002D3015F2003414243 9000",
         "7012570A************0002****5F2003******9000"},
        {"nested in a template", false, "770C700A9F6B0712345678D12345 9000", "770C700A9F6B07****5678******9000"},
        {"short PAN hidden whole", false, "70045A0212349000", "70045A02****9000"},
        {"not BER-TLV: data hidden, status word kept", false, "0102039000", "******9000"},
        {"status word alone", false, "6A83", "6A83"},
    };
    for (const Case &c : cases) {
        const auto bytes = hex(c.apdu);
        EXPECT_EQ(c.command ? termsim::maskCommand(bytes) : termsim::maskResponse(bytes), c.masked) << c.name;
    }
}

TEST(RecordingMask, PinCommandsHideAllTheirData) {
    for (const char *ins : {"20", "21", "24", "25", "2C", "2D"}) {
        const std::string apdu = std::string("00") + ins + "0080" + "08" + "241234FFFFFFFFFF";
        EXPECT_EQ(termsim::maskCommand(hex(apdu)), std::string("00") + ins + "008008" + std::string(16, '*')) << ins;
    }
    // Other commands keep their data (the GENERATE AC's amounts, the UN).
    EXPECT_EQ(termsim::maskCommand(hex("80AE8000049F020100")), "80AE8000049F020100");
}

// ------------------------------------------------------------ recording

class RecordingFile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string path() const { return dir.path() + "/session.jsonl"; }
};

TEST_F(RecordingFile, APinEchoedByStarsIsRecordedAsStars) {
    Clock clock;
    Session::Options o = onClock(clock);
    o.recordPath = path();
    {
        Session s(o);
        std::string error;
        ASSERT_TRUE(s.open(error)) << error;
        s.screen(screenOf({"SALE", "AMOUNT", "0.00"}));
        s.key('7');  // echoed as itself
        s.screen(screenOf({"SALE", "AMOUNT", "0.07"}));
        s.key(0x0D);
        s.cardEvent(EventKind::Insert);
        s.screen(screenOf({"SALE", "ENTER PIN"}));
        for (char d : std::string("9876")) {
            s.key(d);
            const std::string stars(static_cast<size_t>(d - '5'), '*');  // 4, 3, 2, 1 stars: not growing
            s.screen(screenOf({"SALE", "ENTER PIN", stars}));
        }
        s.key(0x0D);
        s.screen(screenOf({"SALE", "PROCESSING"}));
        s.key('5');  // its echo never came: hidden
        EXPECT_EQ(s.applicationEnded(0), 0);
    }
    const std::string file = readFile(path());
    for (const char *digit : {"\"9\"", "\"8\"", "\"6\"", "\"5\""})
        EXPECT_EQ(file.find(std::string("\"key\":") + digit), std::string::npos) << digit << "\n" << file;
    std::string error;
    auto r = termsim::loadRecording(path(), error);
    ASSERT_TRUE(r) << error;
    std::string keys;
    for (const Event &e : r->events)
        keys += e.kind == EventKind::Key ? std::string(1, static_cast<char>(e.value)) : "|";
    EXPECT_EQ(keys, "7\r|****\r*");
    EXPECT_EQ(r->screens.size(), 8u);
    ASSERT_TRUE(r->exitStatus);
    EXPECT_EQ(*r->exitStatus, 0);
    // The card event comes after the screens before it; a replay types the
    // PIN at the stars.
    EXPECT_EQ(r->events[2].afterScreens, 2);
    std::string typed;
    for (const Event &e : termsim::replayEvents(*r, "1234"))
        if (e.kind == EventKind::Key) typed.push_back(static_cast<char>(e.value));
    EXPECT_EQ(typed, "7\r1234\r1");
}

TEST_F(RecordingFile, ABadRecordingIsRefusedWithItsLine) {
    struct Case {
        const char *content;
        const char *error;
    };
    const Case cases[] = {
        {"", "not a termsim recording"},
        {"{\"type\":\"session\"}\nnot json\n", ":2: not a recording line"},
        {"{\"type\":\"session\"}\n{\"type\":\"key\",\"key\":\"F13\"}\n", ":2: unknown key: F13"},
        {"{\"type\":\"session\"}\n{\"type\":\"screen\",\"lines\":[\"a\"]}\n", ":2: a screen has 8 lines"},
        {"{\"type\":\"session\"}\n{\"type\":\"print\"}\n", ":2: a print line without its fields"},
    };
    for (const Case &c : cases) {
        std::ofstream(path()) << c.content;
        std::string error;
        EXPECT_FALSE(termsim::loadRecording(path(), error)) << c.content;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(termsim::loadRecording(dir.path() + "/none.jsonl", error));
    EXPECT_NE(error.find("cannot open the recording"), std::string::npos) << error;
}

// ------------------------------------------------------------ replay

// A recorded session of a sale: its screens, a receipt with the date and
// the card's cryptogram, one GENERATE AC.
const char *const kGenAc = "80AE80000100";

void recordSale(const std::string &path, const std::string &cryptogram, const std::string &date) {
    Clock clock;
    Session::Options o = onClock(clock);
    o.recordPath = path;
    Session s(o);
    std::string error;
    ASSERT_TRUE(s.open(error)) << error;
    s.screen(screenOf({"MENU", "1.Sale"}, {0, 1}));
    s.key('1');
    s.apdu("contact", hex(kGenAc), hex("770B9F2608" + cryptogram + "9000"));
    s.screen(screenOf({"APPROVED"}));
    s.printed("        " + date + "        ");
    s.printed("TC              " + cryptogram);
    s.applicationEnded(0);
}

// The sale of recordSale, as a replay reads it back.
class ReplayFile : public RecordingFile {
protected:
    std::optional<Recording> recordedSale() {
        recordSale(path(), "A1B2C3D4E5F60102", "2027-01-02 03:04");
        std::string error;
        auto r = termsim::loadRecording(path(), error);
        EXPECT_TRUE(r) << error;
        return r;
    }
};

struct Replay {
    Clock clock;
    std::vector<std::string> failures;
    std::unique_ptr<Session> session;
    explicit Replay(const Recording &r) {
        Session::Options o = onClock(clock);
        o.replay = r;
        session = std::make_unique<Session>(o);
        session->onFailure([this](const std::string &why) { failures.push_back(why); });
    }
};

TEST_F(ReplayFile, AReplayMatchesDespiteTheDateAndTheCryptogram) {
    const auto r = recordedSale();
    ASSERT_TRUE(r);
    Replay replay(*r);
    Session &s = *replay.session;
    s.screen(screenOf({"MENU", "1.Sale"}, {0, 1}));
    s.key('1');
    s.apdu("contact", hex(kGenAc),
           hex("770B9F26080011223344556677"
               "9000"));
    s.screen(screenOf({"APPROVED"}));
    s.printed("        2028-12-31 23:59        ");
    s.printed("TC              0011223344556677");
    EXPECT_EQ(s.applicationEnded(0), 0);
    EXPECT_TRUE(replay.failures.empty()) << replay.failures[0];
}

TEST_F(ReplayFile, AReplayReportsTheFirstDifference) {
    const auto r = recordedSale();
    ASSERT_TRUE(r);
    const std::string answer = std::string("770B9F2608A1B2C3D4E5F60102") + "9000";
    struct Case {
        const char *name;
        std::function<void(Session &)> run;
        const char *failure;
    };
    const std::vector<Case> cases = {
        {"another highlight",
         [](Session &s) {
             s.screen(screenOf({"MENU", "1.Sale"}, {0}));
         },
         "the first difference is screen 1: the recording shows"},
        {"another text",
         [&](Session &s) {
             s.screen(screenOf({"MENU", "1.Sale"}, {0, 1}));
             s.apdu("contact", hex(kGenAc), hex(answer));
             s.screen(screenOf({"DECLINED"}));
         },
         "the first difference is screen 2"},
        {"another status word", [&](Session &s) { s.apdu("contact", hex(kGenAc), hex("6985")); },
         "the first difference is APDU 1: the recording has contact 80AE8000 -> 9000, the replay contact 80AE8000 -> "
         "6985"},
        {"another command", [&](Session &s) { s.apdu("contact", hex("80AE40000100"), hex(answer)); },
         "the first difference is APDU 1"},
        {"another printed line", [&](Session &s) { s.printed("        2027-01-02 03:04 X      "); },
         "the first difference is printed line 1"},
        {"the replay ends early",
         [&](Session &s) {
             s.screen(screenOf({"MENU", "1.Sale"}, {0, 1}));
         },
         "the first difference is screen 2: the application ended before it"},
    };
    for (const Case &c : cases) {
        Replay replay(*r);
        c.run(*replay.session);
        EXPECT_EQ(replay.session->applicationEnded(0), 8) << c.name;
        ASSERT_FALSE(replay.failures.empty()) << c.name;
        EXPECT_EQ(replay.failures.size(), 1u) << c.name;
        EXPECT_NE(replay.failures[0].find(c.failure), std::string::npos) << c.name << ": " << replay.failures[0];
    }
    // The data of an APDU is not compared, only its header and status word.
    Replay same(*r);
    same.session->apdu("contact", hex("80AE8000020000"), hex("770B9F2608FFFFFFFFFFFFFFFF9000"));
    EXPECT_TRUE(same.failures.empty());
}

TEST_F(ReplayFile, AReplayedEventWaitsForTheScreensBeforeIt) {
    const auto r = recordedSale();
    ASSERT_TRUE(r);
    Replay replay(*r);
    Session &s = *replay.session;
    const auto events = termsim::replayEvents(*r, "1234");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(s.gate(events[0], 1), Session::Gate::Wait);
    s.screen(screenOf({"MENU", "1.Sale"}, {0, 1}));
    EXPECT_EQ(s.gate(events[0], 1), Session::Gate::Go);
    // A screen that never comes fails at the time-out.
    Replay stuck(*r);
    EXPECT_EQ(stuck.session->gate(events[0], 1), Session::Gate::Wait);
    stuck.clock.ms += 5000;
    EXPECT_EQ(stuck.session->gate(events[0], 1), Session::Gate::Failed);
    ASSERT_EQ(stuck.failures.size(), 1u);
    EXPECT_NE(stuck.failures[0].find("screen 1: it did not come within 5 s"), std::string::npos) << stuck.failures[0];
}

}  // namespace
