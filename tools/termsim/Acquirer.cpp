#include "Acquirer.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "DemoCrypto.h"
#include "Portable.h"
#include "Message.h"
#include "emv/Tlv.h"

namespace termsim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How long a connection may stay silent before the acquirer drops it: the
// terminal sends its message as soon as it has connected.
constexpr auto kIdleLimit = std::chrono::seconds(1);

// One connection: frames in, answers out, until the peer closes or falls
// silent.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Acquirer &acquirer)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), acquirer_(acquirer) {}

    void start() { readHeader(); }

private:
    void arm() {
        timer_.expires_after(kIdleLimit);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
            if (!ec) {
                boost::system::error_code ignored;
                self->socket_.close(ignored);
            }
        });
    }
    void readHeader() {
        arm();
        asio::async_read(socket_, asio::buffer(header_),
                         [self = shared_from_this()](const boost::system::error_code &ec, size_t) {
                             if (ec) return self->finish();
                             self->body_.resize((static_cast<size_t>(self->header_[0]) << 8) | self->header_[1]);
                             self->readBody();
                         });
    }
    void readBody() {
        asio::async_read(socket_, asio::buffer(body_),
                         [self = shared_from_this()](const boost::system::error_code &ec, size_t) {
                             if (ec) return self->finish();
                             self->timer_.cancel();
                             self->out_ = frame(self->acquirer_.respond(self->body_));
                             std::fill(self->body_.begin(), self->body_.end(), 0);
                             asio::async_write(self->socket_, asio::buffer(self->out_),
                                               [self](const boost::system::error_code &wec, size_t) {
                                                   if (wec) return self->finish();
                                                   self->readHeader();
                                               });
                         });
    }
    void finish() {
        timer_.cancel();
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    Acquirer &acquirer_;
    std::array<uint8_t, 2> header_{};
    std::vector<uint8_t> body_, out_;
};

std::string atcText(const std::optional<uint16_t> &atc) {
    if (!atc) return "-";
    char b[8];
    std::snprintf(b, sizeof b, "%04X", *atc);
    return b;
}

// The ATC of a request's ICC data, when it has one of 2 bytes.
std::optional<uint16_t> requestAtc(const std::vector<uint8_t> &iccData) {
    auto objs = emv::flatten(iccData);
    if (!objs) return std::nullopt;
    for (const auto &o : *objs)
        if (o.tag == 0x9F36 && o.value.size() == 2) return static_cast<uint16_t>((o.value[0] << 8) | o.value[1]);
    return std::nullopt;
}

// The value of "name=" in a record line.
std::string field(const std::string &line, const std::string &name) {
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
    return "";
}

}  // namespace

struct Acquirer::Server {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    void accept(Acquirer &acquirer) {
        acceptor.async_accept([this, &acquirer](const boost::system::error_code &ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) std::make_shared<Session>(std::move(socket), acquirer)->start();
            accept(acquirer);
        });
    }
};

Acquirer::Acquirer(const std::vector<KeyLine> &keys)
    : pinKey_(clearWorkingKey(keys, "PINWK")), macKey_(clearWorkingKey(keys, "MACWK")),
      dataKey_(clearWorkingKey(keys, "DESWK")) {}

Acquirer::~Acquirer() {
    stop();
    if (recordFd_ >= 0) ::close(recordFd_);
    for (auto *k : {&pinKey_, &macKey_, &dataKey_}) std::fill(k->begin(), k->end(), 0);
}

void Acquirer::addCard(const std::string &pan, const std::string &pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    cards_[pan] = pin;
}

void Acquirer::declineCard(const std::string &pan) {
    std::lock_guard<std::mutex> lock(mutex_);
    declined_[pan] = true;
}

void Acquirer::setIssuerMasterKey(const std::string &pan, const std::vector<uint8_t> &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    issuerKeys_[pan] = key;
}

int Acquirer::start(uint16_t port) {
    if (server_) return -1;
    auto server = std::make_unique<Server>();
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    server->acceptor.open(at.protocol(), ec);
    // On Windows SO_REUSEADDR would let another program bind the same port
    // and take connections; the port is held exclusively there instead.
#ifdef _WIN32
    if (!ec)
        server->acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
    if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) server->acceptor.bind(at, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return -1;
    const int bound = server->acceptor.local_endpoint(ec).port();
    if (ec) return -1;
    server->accept(*this);
    Server *s = server.get();
    server->thread = std::thread([s] { s->io.run(); });
    server_ = std::move(server);
    return bound;
}

void Acquirer::stop() {
    if (!server_) return;
    server_->io.stop();
    if (server_->thread.joinable()) server_->thread.join();
    server_.reset();
}

std::string Acquirer::lastDecision() const {
    const int c = lastCode_.load();
    if (c == 0) return "";
    return std::string(1, static_cast<char>(c >> 8)) + static_cast<char>(c & 0xFF);
}

bool Acquirer::setRecordFile(const std::string &path, std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = field(line, "stan") + "/" + field(line, "atc");
            if (line.rfind("AUTH ", 0) == 0 && field(line, "code") == "00") approved_.insert(key);
            if (line.rfind("REVERSAL ", 0) == 0 && field(line, "result") == "reversed") reversed_.insert(key);
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | portable::kOpenPrivate, 0600);
    if (fd < 0) {
        error = "cannot open the acquirer's record " + path + ": " + std::strerror(errno);
        return false;
    }
    if (recordFd_ >= 0) ::close(recordFd_);
    recordFd_ = fd;
    return true;
}

void Acquirer::record(const std::string &line) {
    if (recordFd_ < 0) return;
    const std::string l = line + "\n";
    // One write of an O_APPEND descriptor: lines never interleave.
    if (::write(recordFd_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
        std::fprintf(stderr, "termsim: the acquirer's record is incomplete: %s\n", std::strerror(errno));
}

std::vector<uint8_t> Acquirer::respond(const std::vector<uint8_t> &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    return messageType(body) == "0400" ? reverse(body) : authorise(body);
}

// The data the card's ARQC covers, in this order: the recommended minimum
// set of EMV Book 2 (amount, other amount, terminal country, TVR,
// currency, date, type, unpredictable number), the AIP, the ATC, and the
// card verification results of the issuer application data (9F10 of the
// demo cards: 06 01 0A, then the CVR of 4 bytes).
static std::vector<uint8_t> acInput(const std::map<emv::Tag, emv::Bytes> &icc) {
    std::vector<uint8_t> out;
    for (emv::Tag t : {emv::Tag{0x9F02}, emv::Tag{0x9F03}, emv::Tag{0x9F1A}, emv::Tag{0x95}, emv::Tag{0x5F2A},
                       emv::Tag{0x9A}, emv::Tag{0x9C}, emv::Tag{0x9F37}, emv::Tag{0x82}, emv::Tag{0x9F36}}) {
        auto it = icc.find(t);
        if (it != icc.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    auto iad = icc.find(0x9F10);
    if (iad != icc.end() && iad->second.size() >= 7)
        out.insert(out.end(), iad->second.begin() + 3, iad->second.begin() + 7);
    return out;
}

bool Acquirer::loadIssuerKeys(const std::string &path, std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception &e) {
        error = path + ": not JSON: " + e.what();
        return false;
    }
    const auto bad = [&](const std::string &what) {
        error = path + ": " + what;
        return false;
    };
    // A list of entries, or an object that holds the list.
    const nlohmann::json *list = &j;
    if (j.is_object()) {
        for (const char *name : {"issuers", "keys", "cards", "profiles", "entries"}) {
            if (j.contains(name) && j[name].is_array()) list = &j[name];
        }
        if (j.contains("declineRules")) {
            if (!j["declineRules"].is_array()) return bad("declineRules: a list of { reason, tvr }");
            for (const auto &r : j["declineRules"]) {
                if (!r.is_object() || !r.contains("reason") || !r["reason"].is_string() || !r.contains("tvr") ||
                    !r["tvr"].is_string())
                    return bad("declineRules: every rule needs reason and tvr");
                const emv::Bytes mask = emv::fromHex(r["tvr"].get<std::string>());
                if (mask.size() != 5) return bad("declineRules: tvr must be 5 bytes of hex");
                declineRules_.emplace_back(r["reason"].get<std::string>(), mask);
            }
        }
    }
    if (!list->is_array()) return bad("expected a list of issuer keys");
    for (const auto &e : *list) {
        if (!e.is_object() || !e.contains("pan") || !e.contains("imkAc") || !e["pan"].is_string() ||
            !e["imkAc"].is_string())
            return bad("every entry needs pan and imkAc");
        const emv::Bytes key = emv::fromHex(e["imkAc"].get<std::string>());
        if (key.size() != 16) return bad("imkAc must be 16 bytes of hex");
        const std::string pan = e["pan"].get<std::string>();
        for (const char *text : {"issuerResponse", "imkSmi", "imkSmc", "profile", "aid", "psn"})
            if (e.contains(text) && !e[text].is_string()) return bad(pan + ": " + text + " must be a string");
        issuerKeys_[pan] = key;
        if (e.contains("issuerResponse") && e["issuerResponse"] == "decline") declined_[pan] = true;
        if (!e.contains("issuerScript")) continue;
        Scripting sc;
        for (const char *k : {"imkSmi", "imkSmc"}) {
            const emv::Bytes v = e.contains(k) ? emv::fromHex(e[k].get<std::string>()) : emv::Bytes{};
            if (v.size() != 16) return bad(pan + ": an issuer script needs imkSmi and imkSmc of 16 bytes");
            (std::string(k) == "imkSmi" ? sc.imkSmi : sc.imkSmc) = v;
        }
        const auto &script = e["issuerScript"];
        if (!script.is_object() || !script.contains("commands") || !script["commands"].is_array())
            return bad(pan + ": issuerScript needs a list of commands");
        if (script.contains("template")) {
            if (script["template"] == "71") sc.templateTag = 0x71;
            else if (script["template"] != "72") return bad(pan + ": issuerScript template is \"71\" or \"72\"");
        }
        for (const auto &c : script["commands"]) {
            const std::string text = c.is_string() ? c.get<std::string>() : "";
            const bool pin = text.rfind("pinChange:", 0) == 0 && text.size() >= 14 && text.size() <= 22 &&
                             text.find_first_not_of("0123456789", 10) == std::string::npos;
            const bool put = (text.rfind("putData:9F14=", 0) == 0 || text.rfind("putData:9F23=", 0) == 0) &&
                             emv::fromHex(text.substr(13)).size() == 1;
            if (text != "applicationBlock" && text != "applicationUnblock" && text != "pinUnblock" && !pin && !put)
                return bad(pan + ": unknown issuer script command " + (text.empty() ? c.dump() : text));
            sc.commands.push_back(text);
        }
        scripting_[pan] = sc;
    }
    return true;
}

namespace {

// One script command with its MAC: ISO/IEC 9797-1 algorithm 3 under the
// card's integrity session key over the header, Lc, the ATC, the ARQC and
// the data.
emv::Bytes scriptCommand(const std::vector<uint8_t> &skMac, std::initializer_list<uint8_t> header,
                         const emv::Bytes &data, const emv::Bytes &atc, const crypto::Block &arqc) {
    emv::Bytes apdu(header);
    apdu.push_back(static_cast<uint8_t>(data.size() + 8));
    emv::Bytes input = apdu;
    input.insert(input.end(), atc.begin(), atc.end());
    input.insert(input.end(), arqc.begin(), arqc.end());
    input.insert(input.end(), data.begin(), data.end());
    const crypto::Block mac = crypto::mac9797Alg3(skMac, input.data(), input.size());
    apdu.insert(apdu.end(), data.begin(), data.end());
    apdu.insert(apdu.end(), mac.begin(), mac.end());
    return apdu;
}

}  // namespace

std::string Acquirer::issuerDecision(const std::string &pan, const std::vector<uint8_t> &iccData,
                                     const std::string &approve, std::vector<uint8_t> &iccResponse) {
    iccResponse.clear();
    auto objs = emv::flatten(iccData);
    const auto key = issuerKeys_.find(pan);
    if (!objs || key == issuerKeys_.end() || key->second.size() != 16) return "14";
    std::map<emv::Tag, emv::Bytes> icc;
    for (const auto &o : *objs) icc[o.tag] = o.value;
    for (emv::Tag t : {emv::Tag{0x9F26}, emv::Tag{0x9F36}, emv::Tag{0x9F02}, emv::Tag{0x9F37}})
        if (icc.count(t) == 0) return "30";
    if (icc[0x9F26].size() != 8 || icc[0x9F36].size() != 2) return "30";
    const std::string psn = icc.count(0x5F34) ? emv::hex(icc[0x5F34]) : "00";
    std::vector<uint8_t> mk = crypto::deriveIccMasterKey(key->second, pan, psn);
    const uint16_t atc = static_cast<uint16_t>((icc[0x9F36][0] << 8) | icc[0x9F36][1]);
    std::vector<uint8_t> sk = crypto::sessionKey(mk, atc);
    const std::vector<uint8_t> data = acInput(icc);
    const crypto::Block expected = crypto::mac9797Alg3(sk, data.data(), data.size());
    crypto::Block arqc{};
    std::memcpy(arqc.data(), icc[0x9F26].data(), 8);
    std::string code = approve;
    const bool verified = expected == arqc;
    if (!verified) {
        code = "Q1";
    } else {
        // A cryptogram the issuer saw before, or one older than it, is a
        // replay: the ATC of a card only rises.
        const auto last = lastAtc_.find(pan);
        if (last != lastAtc_.end() && atc <= last->second) code = "Q2";
        else lastAtc_[pan] = atc;
        const auto tvr = icc.find(0x95);
        for (const auto &[reason, mask] : declineRules_) {
            if (code != "00" || tvr == icc.end() || tvr->second.size() != 5) break;
            for (size_t i = 0; i < 5; ++i)
                if ((tvr->second[i] & mask[i]) != 0) code = "05";
        }
    }
    const uint8_t arc[2] = {static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1])};
    const emv::Bytes arcTlv = emv::encode(0x8A, emv::Bytes(arc, arc + 2));
    iccResponse.insert(iccResponse.end(), arcTlv.begin(), arcTlv.end());
    if (verified) {
        const crypto::Block arpc = crypto::arpcMethod1(sk, arqc, arc);
        emv::Bytes iad(arpc.begin(), arpc.end());
        iad.push_back(arc[0]);
        iad.push_back(arc[1]);
        const emv::Bytes t = emv::encode(0x91, iad);
        iccResponse.insert(iccResponse.end(), t.begin(), t.end());
        const auto sc = scripting_.find(pan);
        if (sc != scripting_.end() && !sc->second.commands.empty()) {
            std::vector<uint8_t> mkMac = crypto::deriveIccMasterKey(sc->second.imkSmi, pan, psn);
            std::vector<uint8_t> mkEnc = crypto::deriveIccMasterKey(sc->second.imkSmc, pan, psn);
            std::vector<uint8_t> skMac = crypto::sessionKey(mkMac, atc), skEnc = crypto::sessionKey(mkEnc, atc);
            const emv::Bytes &atcBytes = icc[0x9F36];
            emv::Bytes body = emv::encode(0x9F18, emv::Bytes{0x00, 0x00, 0x00, 0x01});
            for (const std::string &c : sc->second.commands) {
                emv::Bytes apdu;
                if (c == "applicationBlock") apdu = scriptCommand(skMac, {0x84, 0x1E, 0x00, 0x00}, {}, atcBytes, arqc);
                else if (c == "applicationUnblock")
                    apdu = scriptCommand(skMac, {0x84, 0x18, 0x00, 0x00}, {}, atcBytes, arqc);
                else if (c == "pinUnblock") apdu = scriptCommand(skMac, {0x84, 0x24, 0x00, 0x00}, {}, atcBytes, arqc);
                else if (c.rfind("putData:", 0) == 0) {
                    const emv::Bytes tag = emv::fromHex(c.substr(8, 4));
                    apdu = scriptCommand(skMac, {0x04, 0xDA, tag[0], tag[1]}, emv::fromHex(c.substr(13)), atcBytes,
                                         arqc);
                } else {
                    // The new PIN: 0N PIN F.. XOR 00*4 || MK_AC[4..7], framed
                    // 08 .. 80 00*6 and enciphered under the confidentiality key.
                    const std::string newPin = c.substr(10);
                    emv::Bytes block(8, 0xFF);
                    block[0] = static_cast<uint8_t>(newPin.size());
                    for (size_t i = 0; i < newPin.size(); ++i) {
                        const uint8_t d = static_cast<uint8_t>(newPin[i] - '0');
                        uint8_t &b = block[1 + i / 2];
                        b = i % 2 == 0 ? static_cast<uint8_t>((d << 4) | 0x0F) : static_cast<uint8_t>((b & 0xF0) | d);
                    }
                    for (size_t i = 4; i < 8; ++i) block[i] ^= mk[i];
                    emv::Bytes plain{0x08};
                    plain.insert(plain.end(), block.begin(), block.end());
                    plain.insert(plain.end(), {0x80, 0, 0, 0, 0, 0, 0});
                    emv::Bytes enc(16);
                    crypto::ecb(skEnc, plain.data(), enc.data(), 16, true);
                    std::fill(block.begin(), block.end(), 0);
                    std::fill(plain.begin(), plain.end(), 0);
                    apdu = scriptCommand(skMac, {0x84, 0x24, 0x00, 0x02}, enc, atcBytes, arqc);
                }
                const emv::Bytes t86 = emv::encode(0x86, apdu);
                body.insert(body.end(), t86.begin(), t86.end());
            }
            const emv::Bytes script = emv::encode(sc->second.templateTag, body);
            iccResponse.insert(iccResponse.end(), script.begin(), script.end());
            for (auto *k : {&mkMac, &mkEnc, &skMac, &skEnc}) std::fill(k->begin(), k->end(), 0);
        }
    }
    std::fill(mk.begin(), mk.end(), 0);
    std::fill(sk.begin(), sk.end(), 0);
    return code;
}

std::vector<uint8_t> Acquirer::authorise(const std::vector<uint8_t> &body) {
    AuthResponse resp;
    resp.authCode = "      ";
    const auto req = decodeRequest(body);
    if (req) resp.stan = req->stan;
    if (!req || macKey_.size() != 16) {
        resp.code = "30";
    } else {
        const std::vector<uint8_t> macData = requestMacData(*req);
        const crypto::Block mac = crypto::retailMac(macKey_, macData.data(), macData.size());
        std::string pan, expiry;
        std::vector<uint8_t> clear(req->encCardData.size());
        const bool chip = !req->iccData.empty();
        if (std::memcmp(mac.data(), req->mac.data(), 8) != 0) {
            resp.code = "A0";
        } else if (clear.empty() ||
                   !crypto::ecb(dataKey_, req->encCardData.data(), clear.data(), clear.size(), false) ||
                   !parseCardData(clear, pan, expiry)) {
            resp.code = "30";
        } else if (cards_.count(pan) == 0 && !(chip && !req->hasPinBlock)) {
            // A PIN can only be checked for a card the issuer knows; a chip
            // card without one is known by its issuer master key.
            resp.code = "14";
        } else {
            std::string decision = "00";
            if (req->hasPinBlock) {
                crypto::Block pinBlock{};
                crypto::ecb(pinKey_, req->pinBlock.data(), pinBlock.data(), 8, false);
                const std::string pin = crypto::pinFromBlock(pinBlock, pan);
                if (pin.empty() || pin != cards_[pan]) decision = "55";
                std::memset(pinBlock.data(), 0, pinBlock.size());
            } else if (!chip) {
                decision = "55";  // a stripe card always comes with its PIN
            }
            if (decision == "00" && declined_.count(pan) != 0) decision = "05";
            resp.code = chip ? issuerDecision(pan, req->iccData, decision, resp.iccData) : decision;
            if (resp.code == "00") {
                char auth[8];
                std::snprintf(auth, sizeof auth, "%06u", (++authCounter_ * 7919u + 104729u) % 1000000u);
                resp.authCode = auth;
            }
        }
        std::fill(clear.begin(), clear.end(), 0);
        // Every authorisation whose MAC checked is on the record.
        if (resp.code != "A0") {
            const std::string atc = atcText(requestAtc(req->iccData));
            if (resp.code == "00") approved_.insert(req->stan + "/" + atc);
            record("AUTH stan=" + req->stan + " atc=" + atc + " code=" + resp.code + " amount=" + req->amount);
        }
    }
    const std::vector<uint8_t> macData = responseMacData(resp);
    resp.mac = macKey_.size() == 16 ? crypto::retailMac(macKey_, macData.data(), macData.size()) : crypto::Block{};
    lastCode_ = (resp.code[0] << 8) | resp.code[1];
    return encodeResponse(resp);
}

std::vector<uint8_t> Acquirer::reverse(const std::vector<uint8_t> &body) {
    ReversalResponse resp;
    const auto req = decodeReversal(body);
    if (!req || macKey_.size() != 16) {
        resp.code = "30";
    } else {
        resp.stan = req->stan;
        const std::vector<uint8_t> macData = reversalMacData(*req);
        const crypto::Block mac = crypto::retailMac(macKey_, macData.data(), macData.size());
        if (std::memcmp(mac.data(), req->mac.data(), 8) != 0) {
            resp.code = "A0";
        } else {
            const std::string atc = atcText(req->atc);
            const std::string key = req->stan + "/" + atc;
            std::string result = "unknown";
            if (approved_.count(key) != 0) result = reversed_.insert(key).second ? "reversed" : "repeated";
            resp.code = result == "unknown" ? "25" : "00";
            record("REVERSAL stan=" + req->stan + " atc=" + atc + " reason=" + req->reason + " result=" + result);
        }
    }
    const std::vector<uint8_t> macData = reversalResponseMacData(resp);
    resp.mac = macKey_.size() == 16 ? crypto::retailMac(macKey_, macData.data(), macData.size()) : crypto::Block{};
    return encodeReversalResponse(resp);
}

}  // namespace termsim
