// Models of the three framed card readers, each as the host's transmit
// function of its link (ReaderTransmitFn). A model parses the request frame
// the way its device does, checks its check byte and answers from a
// virtual EMV card (emvcard::Card); it can be told to refuse, answer short, fail the transmit or
// answer with lengths that overflow.
//
// ReaderTransmitFn has no user pointer, so each model class keeps one
// process-wide current object: constructing a model makes it the current
// one of its kind, destroying it clears that. transmitFn() is the function
// to install (InitKwt350SmartCardReaderModule and so on); with no current
// model it returns kNoDevice and writes nothing.
//
// Every model writes only inside the reply buffer its link hands over
// (Kwt350 512 bytes; module 100 bytes, 512 for the APDU exchange; Xol 320).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Card.h"
#include "termsdk.h"

namespace readerdev {

using Bytes = emvcard::Bytes;

enum class Fault : uint8_t {
    None,
    Refuse,        // the device refuses every command (see each model)
    Short,         // the reply is cut after shortLength bytes
    FailTransmit,  // the transmit function returns failCode and writes nothing
    Overflow,      // the reply's length fields claim overflowLength
};

inline constexpr int32_t kNoDevice = 1;

// Every APDU that reaches a model's card, with the card's response, as the
// link carried it: for a session recording. reader names the link
// ("contact", "kwt350-contactless", "contactless", "xol"). One observer for
// the process; none by default. It runs inside the transmit function, on
// the caller's thread.
using ApduObserver =
    std::function<void(const char *reader, std::span<const uint8_t> command, std::span<const uint8_t> response)>;
void setApduObserver(ApduObserver observer);

class ReaderModel {
public:
    // The card in the reader: the default profile unless set otherwise. A
    // reader has its own card until shareCard() gives it one that other
    // readers hold too: one card shown to several readers is one object,
    // so its ATC, PIN try counter and blocked state are the same in each.
    emvcard::Card &card() { return *card_; }
    const emvcard::Card &card() const { return *card_; }
    void shareCard(std::shared_ptr<emvcard::Card> shared) {
        card_ = shared ? std::move(shared) : std::make_shared<emvcard::Card>();
    }
    const std::shared_ptr<emvcard::Card> &sharedCard() const { return card_; }

    Fault fault = Fault::None;
    int32_t failCode = 0;    // set per model: 5 Kwt350, 9 module, 7 Xol
    size_t shortLength = 4;  // for Fault::Short
    uint16_t overflowLength = 0xFFFF;

    // What the link sent: each request as received, and the length variable
    // on entry. Frames the model could not parse count as badFrames (the
    // model then answers with a refusal) and leave a reason in lastError;
    // calls that break the link's buffer contract count as contractErrors.
    std::vector<Bytes> requests;
    std::vector<int32_t> replyLengthsOnEntry;
    size_t badFrames = 0;
    size_t contractErrors = 0;
    std::string lastError;
    size_t beeps = 0;

protected:
    std::shared_ptr<emvcard::Card> card_ = std::make_shared<emvcard::Card>();

    // The card's answer to one APDU, shown to the observer.
    Bytes exchange(const char *reader, std::span<const uint8_t> command);
    void record(const uint8_t *request, int32_t requestLength, const int32_t *replyLength);
    void badFrame(const std::string &why);
    void contractError(const std::string &why);
    // The Kwt350 and module links pass one buffer for request and reply,
    // with the frame length in the length variable. False (and a contract
    // error) when a buffer or the length is missing; a call that breaks the
    // rest of that contract counts as a contract error and goes on.
    bool sharedBufferCall(const uint8_t *request, int32_t requestLength, const uint8_t *reply,
                          const int32_t *replyLength);
};

// Kwt350 reader: frames 10 02 <1 + n> 43 <command> 10 03 <XOR>. Replies
// 10 02 <1 + m> <P or N> <m bytes> 10 03 <XOR>: 'P' accepts, 'N' refuses.
// The card-present reply carries '1' (card) or '0' at byte 3 where the link
// reads it; a contactless APDU reply carries 00 00, the response length and
// the response after the 'P'. The contact card is powered by "B0" "1" and
// off by "B1"; the contactless card by "P0" (refused with no card in the
// field) and off by "P1"; an APDU to an unpowered card is refused.
class Kwt350Model : public ReaderModel {
public:
    Kwt350Model();
    ~Kwt350Model();
    Kwt350Model(const Kwt350Model &) = delete;
    Kwt350Model &operator=(const Kwt350Model &) = delete;

    static Kwt350Model *current();
    static ReaderTransmitFn transmitFn();

    bool contactPresent = true;
    bool contactlessPresent = true;
    bool contactPowered = false;
    bool contactlessPowered = false;

    int32_t handle(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength);
};

// Contactless module: frames 02 <n> <data> 03 <XOR>. Replies
// 02 <L> <command bytes> <byte 5> <...> 03 <XOR>. The poll answers byte 5
// = the card information's length, byte 6 = 0, the card information from
// byte 7; the APDU answers byte 5 = 0 and the response from byte 6 (L = 3 +
// its length); power down and beep answer L = 3. A short reply (L = 4)
// carries a status at byte 6: noCardStatus for a poll with no card,
// notActiveStatus for an APDU before a poll found the card, refuseStatus
// under Fault::Refuse.
class PiccModuleModel : public ReaderModel {
public:
    PiccModuleModel();
    ~PiccModuleModel();
    PiccModuleModel(const PiccModuleModel &) = delete;
    PiccModuleModel &operator=(const PiccModuleModel &) = delete;

    static PiccModuleModel *current();
    static ReaderTransmitFn transmitFn();

    bool cardPresent = true;
    bool cardActive = false;
    uint8_t noCardStatus = 0x01;
    uint8_t notActiveStatus = 0x02;
    uint8_t refuseStatus = 0x05;

    int32_t handle(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength);
};

// Xol reader: fixed commands (power up 02 01 00 00, poll 02 05 00 01 00,
// power down 02 03 00 00, beep 02 0F 00 00) and wrapped APDUs
// (02 07 <length> CLA INS P1 P2 [00 Lc data] [00 Le], the length counting
// what follows it; also the earlier case-3 frame, whose last data byte
// came again as Le under a length one short). Replies
// 02 <command byte 1> <length> <status word> <data>, where the length
// counts the status word and the data and the reply length is written to
// the length variable. The poll answers 0D BA with the field off or no
// card, else 00 00 and the card information; an APDU before the poll found
// the card answers 6F 00; under Fault::Refuse every command answers
// refuseStatus.
class XolModel : public ReaderModel {
public:
    XolModel();
    ~XolModel();
    XolModel(const XolModel &) = delete;
    XolModel &operator=(const XolModel &) = delete;

    static XolModel *current();
    static ReaderTransmitFn transmitFn();

    bool cardPresent = true;
    bool fieldOn = false;
    bool cardActive = false;
    uint16_t refuseStatus = 0x6A82;

    int32_t handle(uint8_t *request, int32_t requestLength, uint8_t *reply, int32_t *replyLength);
};

}  // namespace readerdev
