/*
 * termsdk.h - the whole exported interface of termsdk.
 *
 * termsdk gives a card-payment application the device interface of a
 * payment terminal while it runs on a PC: display and keypad through the
 * host's callbacks, dialogs and editors, PIN-pad keys, card readers, the
 * magnetic stripe reader, files, serial ports, a TCP client, receipts, the
 * clock, timers, random numbers and data conversions.
 *
 * Every function is called on the caller's thread; the library starts no
 * threads and takes no locks. All state is process-wide. Results are
 * return values: 0, a count or a handle on success, a negative status on
 * failure.
 *
 * This header compiles as C99 and as C++. Every export and every callback
 * type uses one calling convention, TERMSDK_CALL (__cdecl on 32-bit
 * Windows), so exported names stay undecorated.
 *
 * Files: the transaction log "transaction.log" and the key files
 * ("tmk.dat", "pinwk.dat", "macwk.dat", "deswk.dat") live in the process's
 * current working directory.
 */
#ifndef TERMSDK_H
#define TERMSDK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(__x86_64__) && !defined(_M_X64)
#  define TERMSDK_CALL __cdecl
#else
#  define TERMSDK_CALL
#endif

#if defined(_WIN32)
#  if defined(TERMSDK_BUILDING)
#    define TERMSDK_API __declspec(dllexport)
#  elif defined(TERMSDK_STATIC)
#    define TERMSDK_API
#  else
#    define TERMSDK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TERMSDK_API __attribute__((visibility("default")))
#else
#  define TERMSDK_API
#endif

#if defined(__GNUC__)
#  define TERMSDK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define TERMSDK_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Status codes
 * ====================================================================== */
#define TERMSDK_OK 0

/* WaitKey and the editors */
#define TERMSDK_E_TIMEOUT (-110)

/* ======================================================================
 * Host bridge: the host's display and keypad functions
 * ====================================================================== */

/* Key codes delivered by popKey (one byte per key, 0 = no key). Digits are
 * their characters '0' to '9'. */
#define KEY_NONE      0x00
#define KEY_ENTER     0x0D
#define KEY_CLEAR     0xB1
#define KEY_BACKSPACE 0xB2
#define KEY_ALPHA     0xB3
#define KEY_PAGE      0xB4
#define KEY_CANCEL    0xB6
#define KEY_UP        0xB7
#define KEY_DOWN      0xB8

/* Alignments of displayText. */
#define ALIGN_LEFT   0
#define ALIGN_CENTER 1
#define ALIGN_RIGHT  2

/* The ten host functions, in slot order. Every text the library passes is
 * valid only during the call. */
typedef const char *(TERMSDK_CALL *GetStringByIdFn)(int32_t id);
typedef int32_t (TERMSDK_CALL *IsKeyPressedFn)(void);
typedef int32_t (TERMSDK_CALL *PopKeyFn)(void);
typedef int32_t (TERMSDK_CALL *ClearScreenFn)(void);
/* Slot 4: the library forwards Zel_LcdLocatePosition's arguments as they are. */
typedef int32_t (TERMSDK_CALL *LocatePositionFn)(int32_t x, int32_t y);
typedef int32_t (TERMSDK_CALL *SetTextModeFn)(int32_t mode);
typedef int32_t (TERMSDK_CALL *ShowTextAtPositionFn)(const char *text, int32_t a, int32_t b, int32_t c);
typedef int32_t (TERMSDK_CALL *ClearLinesFn)(int32_t firstLine, int32_t lastLine);
/* Slot 8 keeps its place in the record and is never called. */
typedef void (TERMSDK_CALL *ReservedFn)(void);
typedef int32_t (TERMSDK_CALL *DisplayTextFn)(const char *text, uint16_t line, int32_t align, uint8_t highlight);

typedef struct HostCallbacks {
    GetStringByIdFn getStringById;           /* 0 */
    IsKeyPressedFn isKeyPressed;             /* 1 */
    PopKeyFn popKey;                         /* 2 */
    ClearScreenFn clearScreen;               /* 3 */
    LocatePositionFn locatePosition;         /* 4 */
    SetTextModeFn setTextMode;               /* 5 */
    ShowTextAtPositionFn showTextAtPosition; /* 6 */
    ClearLinesFn clearLines;                 /* 7 */
    ReservedFn reserved;                     /* 8 */
    DisplayTextFn displayText;               /* 9 */
} HostCallbacks;

/* The application's display function handed to the editors: the parameters
 * of dispString. Its result is ignored. */
typedef int32_t (TERMSDK_CALL *DisplayStringFn)(const char *text, int32_t line, int32_t align,
                                                int32_t modeFlag, int32_t highlight);

/* Copies all ten entries of the record, replacing what was there (null
 * entries included).
 *
 * A missing host function never crashes: before InitSystem, after
 * InitSystem(NULL) (which empties the table) or for a null entry, a call
 * that would use it does not call it and returns 0; a key poll then reads
 * as "no key", and Zel_ClearKeyBuf returns 0 at once instead of waiting
 * for a key that cannot come. */
TERMSDK_API void TERMSDK_CALL InitSystem(const HostCallbacks *callbacks);

TERMSDK_API int32_t TERMSDK_CALL Zel_KeypadKeypressed(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_KeypadKeyPopKey(void);
/* Takes exactly one key: pops until a nonzero code arrives and returns it. */
TERMSDK_API int32_t TERMSDK_CALL Zel_ClearKeyBuf(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdClearScreen(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdLocatePosition(int32_t x, int32_t y);
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdShowTextAtPosition(const char *text, int32_t a, int32_t b, int32_t c);
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdeClearLines(int32_t firstLine, int32_t lastLine);
/* displayText with the line cut to its low 16 bits. */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdDispText(const char *text, int32_t line, int32_t align, int32_t highlight);
/* clearLines(line, line) with the full value, then displayText. */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdDispTextEx(const char *text, int32_t line, int32_t align, int32_t highlight);
TERMSDK_API int32_t TERMSDK_CALL dispString(const char *text, int32_t line, int32_t align, int32_t modeFlag,
                                            int32_t highlight);
TERMSDK_API int32_t TERMSDK_CALL dispStringEx(const char *text, int32_t line, int32_t align, int32_t modeFlag,
                                              int32_t highlight);
TERMSDK_API int32_t TERMSDK_CALL dispStringByID(int32_t id, int32_t line, int32_t align, int32_t modeFlag,
                                                int32_t highlight);
TERMSDK_API int32_t TERMSDK_CALL printStringByID(int32_t id, int32_t second, int32_t third, int32_t modeFlag,
                                                 int32_t fifth);
/* Waits for one key, looking every 100 ms, for at most `seconds`; returns
 * the key code 0 to 255 or -110 (TERMSDK_E_TIMEOUT). 0 seconds returns -110
 * at once. Uses timer slot 8. */
TERMSDK_API int32_t TERMSDK_CALL WaitKey(int32_t seconds);
TERMSDK_API void TERMSDK_CALL DispRepain(void);

/* ======================================================================
 * Transaction log ("transaction.log" in the current directory)
 * ====================================================================== */

/* Appends one printf-formatted text; a log that cannot be opened loses the
 * text silently. */
TERMSDK_API void TERMSDK_CALL logInfo(const char *format, ...) TERMSDK_PRINTF(1, 2);
/* Appends the label, the bytes as upper-case hex pairs and "\n". A count of
 * 0 or below writes the label alone. The line is built in 4096 bytes: when
 * the label and the bytes do not fit, as many whole bytes as fit follow the
 * label (a label of 4095 characters or more is cut to 4095). */
TERMSDK_API void TERMSDK_CALL logHex(const char *label, const uint8_t *bytes, int32_t count);

/* ======================================================================
 * Timers and system services
 * ====================================================================== */

/* Ten tick timers, 0 to 9; only the low 8 bits of an index count. An index
 * of 10 to 255 stores nothing, and reads as expired. Slot 0 belongs to the
 * menu and editors, 2 to the PIN entry, 8 to WaitKey and the message box. */
TERMSDK_API uint32_t TERMSDK_CALL Zel_TimerStart(uint8_t index, uint32_t durationMs);
/* 1 once the timer's duration has passed since its start (wrap-safe), else 0. */
TERMSDK_API int32_t TERMSDK_CALL Zel_TimerTimeOut(uint8_t index);
TERMSDK_API void TERMSDK_CALL Zel_SystemDelay(uint32_t milliseconds);
/* date: "YYYYMMDD", time: "HHMMSS" (no terminators needed). The local clock is
 * set only when every field is in range (month 1-12, a day of that month,
 * hour 0-23, minute and second 0-59); otherwise nothing changes. Returns 0. */
TERMSDK_API int32_t TERMSDK_CALL Zel_SystemSetDateTime(const char *date, const char *time);
/* Writes "YYYYMMDD" and a zero into at least 9 bytes; returns buffer. */
TERMSDK_API char *TERMSDK_CALL Zel_SystemGetDate(char *buffer);
/* Writes "HHMMSS" and a zero into at least 7 bytes; returns buffer. */
TERMSDK_API char *TERMSDK_CALL Zel_SystemGetTime(char *buffer);
/* Fills count bytes from the operating system's random source and logs them
 * ("--------------random number " and the bytes). Returns 0. */
TERMSDK_API int32_t TERMSDK_CALL Zel_GetUnpreditableNumber(uint8_t *buffer, uint32_t count);
/* A number from lower to upper - 1, drawn from a generator seeded with the
 * current second (two calls in one second agree). upper <= lower returns
 * lower. */
TERMSDK_API int32_t TERMSDK_CALL Zel_GetRandNumBetween(int32_t lower, int32_t upper);
/* "SDK-V0.0.1.1-150822-brenk"; owned by the library. */
TERMSDK_API const char *TERMSDK_CALL GetSDKVersion(void);

/* ======================================================================
 * Display dialogs: menu, paged lists, message box
 * ====================================================================== */

/* ======================================================================
 * Keypad input editors
 * ====================================================================== */

/* ======================================================================
 * Files
 * ====================================================================== */

/* ======================================================================
 * Key store, key injection, PIN blocks, MACs and data encryption
 * ====================================================================== */

/* ======================================================================
 * Card readers: front, PC/SC
 * ====================================================================== */

/* The host's transmit function of a reader link: exchanges one request
 * frame with the device and leaves the reply in `reply`; 0 when the exchange
 * worked. Each link states how it passes its buffers. */
typedef int32_t (TERMSDK_CALL *ReaderTransmitFn)(uint8_t *request, int32_t requestLength, uint8_t *reply,
                                                 int32_t *replyLength);

/* Reader back ends (ReaderDeviceType). Any other value is stored as it is
 * and routed like PC/SC, except by Zel_Beep. */
#define READER_DEVICE_PCSC        0
#define READER_DEVICE_KWT350      1
#define READER_DEVICE_PICC_MODULE 2
#define READER_DEVICE_XOL         3

/* The reader name holds at most this many characters and a terminator. */
#define READER_NAME_SIZE 180

/* Routing of the card calls by back end ("PC/SC" = the PC/SC path below,
 * "link" = the reader link's command; the link's result is the result):
 *
 *                                 1 Kwt350      2 module      3 Xol        0, other
 *   Zel_ICCardReaderPowerup       0, no I/O     establish     establish    establish
 *   Zel_ICCardReaderIsCardInserted "C1"         presence      presence     presence
 *   Zel_ICCardReaderReset         "B0"          status        status       status
 *   Zel_ICCardReaderTranceiveData "B2"          transmit      transmit     transmit
 *   Zel_ICCardReaderPowerdown     "B1"          disconnect,0  disconnect,0 disconnect,0
 *   Zel_PICCardReaderPowerup      0, no I/O     0, no I/O     Xol power up establish
 *   Zel_PICCardReaderIsCardNearField "P0"       "@0"          Xol poll     presence
 *   Zel_PICCardReaderTransceiveData  "P2"       "@1"          Xol APDU     transmit
 *   Zel_PICCardReaderPowerdown    "P1"          "@3"          Xol power dn disconnect,0
 *   Zel_Beep                      "A0" module   "A0" module   Xol beep     "A0" module
 *
 * The PC/SC path:
 *   establish  - keeps the context made earlier while the service still
 *                serves it; makes a new one only when there is none or it
 *                has gone invalid (the service stopped or restarted; the
 *                invalid one is released first). Repeated power-ups so never
 *                use up the service's clients. 0, or -1 when no context
 *                could be made.
 *   presence   - releases the card handle of an earlier presence check
 *                (leaving the card as it is, so a card re-polled in the middle
 *                of a transaction is not reset), then connects shared to the
 *                reader name with T=0 or T=1. 1 when the card answered with
 *                T=0 or T=1 (that protocol's record is kept for transmits),
 *                0 otherwise (no card, unknown or empty reader name, another
 *                protocol; the record is then left as it was).
 *   status     - asks the card handle for its status; 0 or -1. The card is
 *                not reset.
 *   transmit   - sends the APDU with the kept protocol record into a
 *                response buffer that must hold 256 bytes; *responseLength
 *                is set to the length the service left (never above 256),
 *                on success and on failure. 0 or -1. A negative apduLength
 *                is refused with -1 before anything is sent, and
 *                *responseLength is then not touched.
 *   disconnect - disconnects the card handle, ejecting the card.
 * Contact and contactless calls share one context, card handle and record.
 * Before any connect, status and transmit fail (-1). No pointer argument is
 * checked: responseLength must point to a variable. */

/* Stores the low 8 bits of type as the back end. */
TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDeviceType(int32_t type);
/* The stored back end (0 at load). */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderGetDeviceType(void);
/* Clears the whole reader name, then copies name into it. A name of 180
 * characters or more is cut to its first 179; a null name stores an empty
 * name. */
TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDevice(const char *name);
/* The reader name buffer itself (READER_NAME_SIZE bytes; empty at load). */
TERMSDK_API char *TERMSDK_CALL Zel_ICCardReaderGetDevice(void);

/* Contact card calls, routed as the table above says. Presence on the
 * PC/SC path and the Kwt350 card-present query give 1 for a card, 0 for
 * none. The first argument of Zel_ICCardReaderTranceiveData is not read. */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerup(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderIsCardInserted(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderReset(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderTranceiveData(int32_t unused, const uint8_t *apdu,
                                                               int32_t apduLength, uint8_t *response,
                                                               int32_t *responseLength);
/* 0 on the PC/SC path whatever the disconnect returned. */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerdown(void);

/* Contactless card calls, routed as the table above says. The links' polls
 * give 0 when a card answered; PC/SC presence gives 1 for a card. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerup(void);
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderIsCardNearField(uint8_t *cardInfo, int32_t *cardInfoLength);
/* Exchanges one APDU and always returns 0: the caller reads the outcome
 * from *responseLength and the response. Writes three lines to the log:
 * "dataIn:" with the APDU, the back end's status and the response length,
 * and "receive data: " with the response. When the back end returns
 * without setting *responseLength, the trace shows length 0 and no bytes
 * and the caller's variable keeps its value; the trace shows at most 256
 * response bytes. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderTransceiveData(const uint8_t *apdu, int32_t apduLength,
                                                                 uint8_t *response, int32_t *responseLength);
/* 0 on the PC/SC path whatever the disconnect returned. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerdown(void);
/* Beeps through the contactless module, or the Xol reader for type 3. */
TERMSDK_API int32_t TERMSDK_CALL Zel_Beep(void);

/* The PC/SC path on its own. InitSmartCardDevice: establish (0 or -1). */
TERMSDK_API int32_t TERMSDK_CALL InitSmartCardDevice(void);
/* The reader names of the held context, each zero-terminated, the list
 * ending with an empty name; a new buffer that the caller frees with free.
 * NULL when the service fails (no context, no readers). */
TERMSDK_API char *TERMSDK_CALL ListSmartCardReaderList(void);
/* Status of the card handle: 0 or -1. */
TERMSDK_API int32_t TERMSDK_CALL SmartCardReset(void);
/* Transmit as above: 0 or -1, *responseLength set to the length left. */
TERMSDK_API int32_t TERMSDK_CALL SmrtCardTramsit(const uint8_t *apdu, int32_t apduLength, uint8_t *response,
                                                 int32_t *responseLength);
/* Disconnects the card handle, ejecting the card; the service's own
 * result code (0 on success; an error such as 0x80100003 comes back as
 * that 32-bit pattern, a negative int). */
TERMSDK_API int32_t TERMSDK_CALL SmartCardDisconnect(void);

/* ======================================================================
 * Card readers: Kwt350, contactless module and Xol links
 * ====================================================================== */

/* ======================================================================
 * Magnetic stripe reader
 * ====================================================================== */

/* ======================================================================
 * Serial ports
 * ====================================================================== */

/* ======================================================================
 * TCP client socket
 * ====================================================================== */

/* ======================================================================
 * Receipts and printer
 * ====================================================================== */

/* ======================================================================
 * Conversions and checksums
 * ====================================================================== */

/* Upper-/lower-cases ASCII letters in place; 0, or -1 for a null text. */
TERMSDK_API int32_t TERMSDK_CALL toUperCase(char *text);
TERMSDK_API int32_t TERMSDK_CALL toLowerCase(char *text);
/* Index of the first occurrence of the low 8 bits of c; 0 for c == 0, -1
 * when absent or text is null. */
TERMSDK_API int32_t TERMSDK_CALL getCharIndex(const char *text, int32_t c);
/* Packs a hex text (an odd length gains a 0 digit on the right, case is
 * ignored) into half its padded length of bytes, storing the count through
 * `count` when given. Returns 0, or -1 for a null output or text.
 * Only the first 2046 characters are read; a longer text is converted as
 * its first 2046 characters. A character that is not a hex digit packs as
 * the digit 0. */
TERMSDK_API int32_t TERMSDK_CALL hexStringToByteArray(uint8_t *out, int32_t *count, const char *text);
/* Writes 2 * count upper-case digits and a zero into `out`, or into a new
 * buffer (the caller frees it with free) when out is null. NULL when no
 * bytes are given, count < 1 or the allocation fails. */
TERMSDK_API char *TERMSDK_CALL byteArrayToHexString(char *out, const uint8_t *bytes, int32_t count);
/* Decimal value of the BCD digits, stopping at the first non-decimal digit.
 * Parsed in 64 bits and saturated to the int32 range, so every platform
 * gives the same result. */
TERMSDK_API int32_t TERMSDK_CALL bcdNumericToLong(const uint8_t *bytes, uint8_t count);
/* The same value as bcdNumericToLong for at most 15 bytes; a count above 15
 * returns 0 and reads nothing. */
TERMSDK_API int32_t TERMSDK_CALL byteArrayToLong(const uint8_t *bytes, uint8_t count);
/* Big-endian value of the bytes; only the last four bytes remain. */
TERMSDK_API uint32_t TERMSDK_CALL byteArrayToInt(const uint8_t *bytes, uint8_t count);
/* '=' becomes 'D', an odd length gains 'F', the text is upper-cased in
 * place (it needs room for one more character), then packed into `out`
 * with the byte count through `count`. 0, or -20 when any is null. */
TERMSDK_API int32_t TERMSDK_CALL compressTrackData(uint8_t *out, int32_t *count, char *track);
/* 8-bit XOR of the bytes. A count above INT32_MAX (a negative int passed)
 * returns 0 and reads nothing. */
TERMSDK_API uint8_t TERMSDK_CALL genCRC(const uint8_t *bytes, uint32_t count);
/* Writes the value as 2n BCD digits, right-aligned with leading zeros.
 * 0, or -1 for a null output or n < 1. A value that needs more than 2n
 * digits keeps its lowest 2n digits; a negative value is written as its
 * magnitude (the sign is dropped). */
TERMSDK_API int32_t TERMSDK_CALL LongToBCD(uint8_t *out, int32_t value, int32_t n);
/* Byte k of the 4-byte output is the XOR of every input byte whose
 * position is k modulo 4. */
TERMSDK_API void TERMSDK_CALL CalCRC32(const uint8_t *bytes, int32_t length, uint8_t *out4);

#ifdef __cplusplus
}
#endif

#endif /* TERMSDK_H */
