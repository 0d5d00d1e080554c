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
/* 1 once the timer's duration has passed since its start (wrap-safe), else 0.
 * A duration of 2^31 ms or more (what negative seconds x 1000 become) reads
 * as expired at once. */
TERMSDK_API int32_t TERMSDK_CALL Zel_TimerTimeOut(uint8_t index);
TERMSDK_API void TERMSDK_CALL Zel_SystemDelay(uint32_t milliseconds);
/* date: "YYYYMMDD", time: "HHMMSS" (no terminators needed; a shorter text
 * ending in a zero is not read past its zero, its missing fields read as 0).
 * Each field is read as atoi reads it. The local clock is
 * set only when every field is in range (year 1-9999, month 1-12, a day of that month,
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

/* ======================================================================
 * Serial ports
 * ====================================================================== */

/* ======================================================================
 * TCP client socket
 * ====================================================================== */

/* One TCP client connection per process, to an IPv4 host. The library
 * neither frames nor interprets the bytes. */

/* Socket results. */
#define TERMSDK_SOCKET_E_STARTUP (-1) /* the socket service could not be started */
#define TERMSDK_SOCKET_E_SOCKET  (-2) /* no socket could be made */
#define TERMSDK_SOCKET_E_CONNECT (-3) /* the connection failed */

/* Connects to `address`, dotted decimal IPv4 text such as "10.0.0.5", at
 * `port` (only its low 16 bits count), blocking until connected or until
 * the system's own connection time-out. Returns 0 connected, -1, -2 or -3.
 * The address is never looked up as a host name: text that is not four
 * decimal numbers 0 to 255 joined by dots (a null text, a name, a number
 * with a leading zero such as "010") returns -3 without sending anything.
 * A connect while a socket is held closes that socket first, whatever the
 * new connect's outcome. Every failure leaves no socket held. */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketConnect(const char *address, int32_t port);
/* Receives once into buffer, at most `size` bytes, waiting at most
 * timeoutMs milliseconds for something to arrive (0 only looks; a negative
 * time-out waits without limit). Returns the count received (1 to size), 0
 * when the host has closed the connection, -1 on time-out or failure. The
 * first read makes the socket non-blocking for good, so later writes may
 * send fewer bytes than asked. A single read may return fewer bytes than
 * the host sent. With no socket, a null buffer or a size below 1: -1 at
 * once. The library never closes the socket after a 0 or -1. */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketRead(uint8_t *buffer, int32_t size, int32_t timeoutMs);
/* Logs "socket write:" and the bytes in hex, then sends them once (no
 * retry). Returns the count sent or -1; with no socket, a null data or a
 * negative length -1 (the trace line, with no bytes for null data or a
 * negative length, is written all the same). Never raises SIGPIPE. */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketWrite(const uint8_t *data, int32_t length);
/* Closes the socket and stops the socket service; returns 0. Without a
 * socket it does nothing (so it never stops a socket service that the
 * host process started for itself) and returns 0. */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketClose(void);

/* ======================================================================
 * Receipts and printer
 * ====================================================================== */

/* One printed line: up to two texts, each placed at an offset, centred or
 * right-aligned. Read only. */
typedef struct ReceiptItem {
    const char *leftText;  /* may be NULL */
    const char *rightText; /* may be NULL */
    int32_t leftOffset;    /* column of the left text (0 = first); base of right placement 0 */
    int32_t leftAlign;     /* 1 centred, 2 right-aligned, other: at leftOffset */
    int32_t rightAlign;    /* 0 at leftOffset + rightGap, 1 centred, 2 right-aligned,
                              other: at column (length of the left text) + 2 + rightGap */
    int32_t rightGap;
    int32_t rightMargin;   /* columns kept free at the right end by right alignment */
    uint8_t printAttr;     /* passed unchanged to the print function */
} ReceiptItem;

/* A receipt: consecutive items; itemsLeft is counted down as each item is
 * taken, so a template prints again only after the caller resets it. */
typedef struct ReceiptTemplate {
    const ReceiptItem *itemTable;
    uint16_t itemsLeft;
} ReceiptTemplate;

/* The application's printer: gets the item's printAttr, 0, 20 and the line
 * (zero-terminated, valid only during the call); returns 1 when printed,
 * anything else is a failure. */
typedef int32_t (TERMSDK_CALL *ReceiptPrintFn)(int32_t printAttr, int32_t zero, int32_t twenty, const char *line);

/* Lays out and prints the items from the first one while itemsLeft is not
 * 0, lowering itemsLeft before each. Each line is logged ("prn buf:").
 * Returns 1 when every item was printed, 0 when itemsLeft was 0 (nothing is
 * logged or called), -1 when print is NULL (after itemsLeft was lowered
 * once), or the print function's first value other than 1 (the rest is not
 * printed; itemsLeft tells how many remain). A NULL template or a NULL
 * itemTable with items left returns -1 and changes nothing.
 *
 * Layout, with L the letters-per-line setting (at most 49 columns are laid
 * out: a setting above 49 lays out 49): the line is L blanks in a 50-byte
 * buffer. Positions are computed as the fields say, with halves rounded
 * towards zero; a centred left text shorter than L sits at
 * leftOffset + (L - leftOffset - n) / 2, a centred right text at
 * (L - p - m) / 2 when m < L - p (p the left text's column, or leftOffset
 * without one), else at p. Every copy is bounded to the line: a text placed at a
 * negative column starts at column 0, and whatever would reach past byte 49
 * is cut. The line handed over is the text up to its first zero byte (more
 * than L columns when a text reaches past column L). A right text with
 * rightAlign other than 0, 1, 2 and no left text sits at column
 * rightGap + 2. */
TERMSDK_API int32_t TERMSDK_CALL printReceiptTemplate(ReceiptTemplate *receipt, ReceiptPrintFn print);
/* Keeps the low 16 bits of lettersPerLine for the next lines; returns the
 * value given, unchanged. */
TERMSDK_API int32_t TERMSDK_CALL setLettersPerLine(int32_t lettersPerLine);
/* The letters-per-line setting; 32 until set. */
TERMSDK_API uint16_t TERMSDK_CALL getLettersPerLine(void);

/* Printer stubs: the library drives no printer. Each ignores its arguments
 * and returns 0. (With the caller cleaning the stack, passing other
 * arguments is harmless too.) */
TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterLoadBuffer(const uint8_t *data, int32_t length);
TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterPowerup(int32_t on);
TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterPrintBuffer(int32_t mode);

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
