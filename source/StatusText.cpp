// termsdk_status_text: a static English text for each status code that the
// header names, looked up within the code's family (codes repeat across
// families: -1 means something else for a file, a reader or a socket).
#include "termsdk.h"

#include <cstddef>
#include <cstdint>

namespace {

struct StatusEntry {
    int32_t family;
    int32_t code;
    const char *text;
};

constexpr const char kUnknown[] = "unknown status";
constexpr const char kSuccess[] = "success";

// One row per family and code. 0 is "success" in every family and needs no
// row, except where a family gives it a second meaning.
constexpr StatusEntry kEntries[] = {
    {TERMSDK_FAMILY_COMMON, TERMSDK_E_TIMEOUT, "the time ran out"},
    // -1 of the common family: the random source and the receipts.
    {TERMSDK_FAMILY_COMMON, TERMSDK_E_RANDOM,
     "no random source of the operating system works; or a receipt without print function, template or items"},

    {TERMSDK_FAMILY_DIALOG, TERMSDK_MENU_CANCEL, "menu cancelled (KEY_CANCEL), or the menu cannot run"},
    {TERMSDK_FAMILY_DIALOG, TERMSDK_MENU_TIMEOUT, "menu timed out: no key within its time-out"},
    {TERMSDK_FAMILY_DIALOG, TERMSDK_LIST_CANCEL, "paged list cancelled (KEY_CANCEL), or the list cannot run"},

    {TERMSDK_FAMILY_EDITOR, TERMSDK_E_INPUT_PARAM,
     "editor refused its arguments: display function or buffer missing, or an unknown input type"},
    {TERMSDK_FAMILY_EDITOR, TERMSDK_E_INPUT_TIMEOUT, "entry timed out"},
    {TERMSDK_FAMILY_EDITOR, TERMSDK_E_INPUT_CANCEL, "entry cancelled (KEY_CANCEL), or no keypad installed"},
    {TERMSDK_FAMILY_EDITOR, TERMSDK_E_INPUT_NO_MEMORY, "the editor's working buffer could not be allocated"},

    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE, "file operation failed, or the handle is invalid"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_NO_PATH, "no file path given"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_MODE, "unknown file open mode"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_OPEN, "the file could not be opened, or all file handles are in use"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_CUT_OPEN,
     "truncate: no path, the file is absent, not writable or not a regular file, or no handle is free"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_CUT_RANGE, "truncate: the range is negative or runs past the end"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_CUT_SEEK, "truncate: a seek failed; the file is partly moved"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_CUT_WRITE, "truncate: a write came short; the file is partly moved"},
    {TERMSDK_FAMILY_FILE, TERMSDK_E_FILE_CUT_SKIP, "truncate: a seek over the range failed; the file is partly moved"},

    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_TMK_NOT_STORED, "the master key was not stored"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_WK_NOT_STORED, "the working key was not stored"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_NO_TMK, "no master key of that index"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_PIN_CANCELLED, "PIN entry cancelled or timed out"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_PIN_EMPTY, "PIN entry confirmed with no digit"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_NO_PIN_KEY, "no usable PIN key of that index"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_NO_KEY, "no usable MAC or data-encryption key of that index"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_DES_LENGTH, "data length is not a positive multiple of 8"},
    {TERMSDK_FAMILY_PINPAD, TERMSDK_E_PCI_ARGUMENT, "an argument is missing, or the PIN or the PAN was refused"},

    {TERMSDK_FAMILY_READER, TERMSDK_E_READER, "card reader operation failed or was refused"},
    {TERMSDK_FAMILY_READER, TERMSDK_E_READER_NO_LINK, "the reader link has no transmit function installed"},

    {TERMSDK_FAMILY_STRIPE, TERMSDK_E_MAGS_OPEN, "the stripe reader's serial port could not be opened"},
    {TERMSDK_FAMILY_STRIPE, TERMSDK_E_MAGS_WRITE, "the request to the stripe reader could not be written"},
    {TERMSDK_FAMILY_STRIPE, TERMSDK_E_MAGS_REPLY, "the stripe reader's reply was malformed, too long or late"},
    {TERMSDK_FAMILY_STRIPE, TERMSDK_E_MAGS_SHORT, "the stripe reader's reply is shorter than its status"},

    {TERMSDK_FAMILY_SERIAL, TERMSDK_E_SERIAL,
     "serial port not open or not openable, an argument refused, or the operation failed or timed out"},
    {TERMSDK_FAMILY_SERIAL, TERMSDK_E_SERIAL_SETTINGS, "the serial port's settings were refused"},

    // -1 is a connect code and a read/write code with two meanings.
    {TERMSDK_FAMILY_SOCKET, TERMSDK_SOCKET_E_STARTUP,
     "connect: the socket service could not be started; read or write: no socket, an argument refused, "
     "a time-out or a failure"},
    {TERMSDK_FAMILY_SOCKET, TERMSDK_SOCKET_E_SOCKET, "connect: no socket could be made"},
    {TERMSDK_FAMILY_SOCKET, TERMSDK_SOCKET_E_CONNECT, "connect: the connection failed"},
    {TERMSDK_FAMILY_SOCKET, TERMSDK_SOCKET_CLOSED, "success; from a read: the host closed the connection"},

    {TERMSDK_FAMILY_CONVERSION, TERMSDK_E_CONVERT,
     "conversion refused: a text or output is missing; from getCharIndex: the character is absent"},
    {TERMSDK_FAMILY_CONVERSION, TERMSDK_E_TRACK_ARGS, "track packing refused: an argument is missing"},
};

static_assert(TERMSDK_SOCKET_E_FAILED == TERMSDK_SOCKET_E_STARTUP, "the socket's -1 row covers both meanings");
static_assert(TERMSDK_E_RECEIPT == TERMSDK_E_RANDOM, "the common family's -1 row covers both meanings");
static_assert(TERMSDK_CONVERT_NOT_FOUND == TERMSDK_E_CONVERT, "the conversions' -1 row covers both meanings");
static_assert(TERMSDK_E_INPUT_TIMEOUT == TERMSDK_E_TIMEOUT, "the editors share the common time-out");

constexpr bool knownFamily(int32_t family) {
    return family >= TERMSDK_FAMILY_COMMON && family <= TERMSDK_FAMILY_CONVERSION;
}

}  // namespace

extern "C" TERMSDK_API const char *TERMSDK_CALL termsdk_status_text(int32_t family, int32_t code) {
    if (!knownFamily(family)) return kUnknown;
    for (const StatusEntry &e : kEntries) {
        if (e.family == family && e.code == code) return e.text;
    }
    return code == TERMSDK_OK ? kSuccess : kUnknown;
}
