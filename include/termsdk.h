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

/* ======================================================================
 * Card readers: Kwt350, contactless module and Xol links
 * ====================================================================== */

/* ======================================================================
 * Magnetic stripe reader
 * ====================================================================== */

/* The stripe reader is a serial device on port 0 (see "Serial ports" for
 * how port 0 is named on Linux), driven at 128000 baud, no parity, 8 data
 * bits, one stop bit. Each operation sends one five-byte request and reads
 * one reply: start byte 0x02, a big-endian payload length, the payload (a
 * five-digit decimal status, then data) and an end byte. Waits: 60 s for
 * the request to be written, then 90 ms for the start byte, 60 ms for the
 * length, 90 ms for each pass of the payload and 1 ms for the end byte.
 *
 * Results common to the operations:
 *   -201  serial port 0 could not be opened (or its settings were refused)
 *   -202  the request could not be written
 *   -203  the reply did not start with 0x02, a part of it did not arrive in
 *         time, or its length exceeds 511, the payload the reply buffer
 *         holds (such a reply is refused, nothing of it is read past the
 *         length; its rest is discarded by the next request)
 *   -204  the payload is shorter than the five status digits (a payload
 *         length of 0 included)
 *   other the reader's status, decoded like strtol over its five digits
 *         ("00012" gives 12); the library gives it no meaning
 *
 * Port 0: an operation uses port 0 as an earlier one left it open, unless
 * its device hung up or it was opened with other settings (for instance by
 * OpenSerialPort); then port 0 is opened afresh. An exchange that fails
 * because the device hung up closes port 0, so that the next operation
 * opens the device again. No operation closes a working port. */

/* Power up: the reader's status, or -201 to -204. */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderPowerup(void);
/* Swipe query: the reader's status, or -204; every failure of the exchange
 * (-201 to -203) reads as 0, like a reader that answered "00000". */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderCheckSwipeEvent(void);
/* Fetches the track text (the reply's data after the status) and splits it
 * at ";": the first three non-empty fields go, each with a terminator, to
 * track1, track2 and track3; empty fields (leading, trailing or between two
 * separators) are skipped and further fields dropped. A buffer for which
 * there is no field keeps its contents; a null buffer is skipped (its
 * field is dropped). Each buffer must hold 507 bytes (a field has at most
 * 506 characters).
 * Returns 0 once the tracks are delivered (also for a text without
 * fields), the reader's status when it is not 0 (the buffers untouched),
 * or -201 to -204. */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderGetTrackData(char *track1, char *track2, char *track3);
/* Power down: the reader's status, or -201 to -204. */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderPowerdown(void);

/* ======================================================================
 * Serial ports
 * ====================================================================== */

/* Ten ports, numbered 0 to 9 (the COM number). On Linux port n is the
 * device named by the environment variable TERMSDK_COM<n> (for example
 * TERMSDK_COM0=/dev/ttyUSB0 or a pseudo-terminal such as /dev/pts/7),
 * else /dev/ttyS<n>. The variable is read at every open.
 *
 * A port is opened exclusively: while it is open, no other open of the same
 * device succeeds, from this process (another port number naming the same
 * device) or another. It runs in raw binary mode with parity checking on,
 * no flow control, ignoring the modem lines (an open never waits for a
 * carrier) and without hang-up on close; it never becomes the process's
 * controlling terminal.
 *
 * Port numbers outside 0 to 9 give -1 from every function and touch
 * nothing. */

/* Opens the port: baudRate in bits per second as given (rates outside the
 * standard list, such as 128000, are set as arbitrary rates where the
 * device takes them), parity (low 8 bits) 0 none, 1 odd, 2 even, 3 mark,
 * 4 space, dataBits (low 8 bits) 5 to 8, stopBits 1 for one stop bit and
 * any other value for two. Unread input and unsent output are discarded.
 * Returns 0 opened; -1 the device cannot be opened (absent, already open,
 * no permission) or its settings cannot be read (the port then counts as
 * open, so that SerialClose closes it); 255 the settings were refused or
 * did not read back as asked (a baud rate of 0 or below, data bits or
 * parity out of range included), with the port closed again.
 * The rate itself is not read back: a device whose clock cannot make the
 * rate exactly runs at the nearest one its driver picks.
 * Opening a port that is open closes it first, then opens it afresh. */
TERMSDK_API int32_t TERMSDK_CALL OpenSerialPort(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits,
                                                int32_t stopBits);
/* Discards the port's unread input and unsent output, then writes all
 * `length` bytes within `seconds` for the whole write (seconds * 1000 in
 * unsigned 32-bit arithmetic, so a negative value waits very long).
 * Returns 0 when every byte was written (a length of 0 only discards); -1
 * when the port is not open, length is negative or data is null with a
 * length above 0 (nothing is touched then), a write failed, or the
 * time-out passed with bytes left. */
TERMSDK_API int32_t TERMSDK_CALL SerialWrite(int32_t port, const uint8_t *data, int32_t length, int32_t seconds);
/* Reads exactly `count` bytes into buffer, in passes: each pass returns as
 * soon as bytes are waiting and waits at most `milliseconds` (its unsigned
 * value) for the first of them. Returns count, or -1: when a pass gets
 * nothing within the time-out (logged as "ReadFile return :1 ----
 * readcnt:0, iCnt:<bytes still wanted>"; the bytes of earlier passes stay
 * in the buffer but are not reported), and on any failure, a port that is
 * not open and a null buffer included (logged as "ERROR_IO_INCOMPLETE!!!!!!").
 * A count of 0 returns 0 at once on an open port; a negative count returns
 * -1 and touches nothing; a time-out of 0 only takes what is already
 * waiting. */
TERMSDK_API int32_t TERMSDK_CALL SerialRead(int32_t port, uint8_t *buffer, int32_t count, int32_t milliseconds);
/* Discards pending input and output and closes the port: 1 closed, 0 the
 * system did not close the handle (the port counts as closed all the
 * same), -1 the port was not open. */
TERMSDK_API int32_t TERMSDK_CALL SerialClose(int32_t port);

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
