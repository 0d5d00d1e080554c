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

/* The PIN pad keeps its keys in four files of the current directory:
 * "tmk.dat" (terminal master keys), "pinwk.dat", "macwk.dat" and
 * "deswk.dat" (PIN, MAC and data-encryption working keys). Each file is a
 * plain sequence of 26-byte records (24 key bytes, the key length, the index
 * byte), keys in clear, as tools that read these files expect. A file that
 * the library creates is readable and writable by its owner only (0600 on
 * POSIX); an existing file keeps its records and its permissions. Every call
 * opens, searches and closes the file within the call and borrows one slot
 * of the file-handle table for it. Of every key index and master key index
 * only the low byte is kept and compared (257 names the same key as 1).
 *
 * Key lengths: 8 bytes is single DES, 16 bytes two-key triple DES (K1 K2 K1),
 * 24 bytes three-key triple DES; all ciphering is ECB, block by block.
 * Clear keys, PINs and clear PIN blocks never reach the log, and every
 * buffer that held one during a call is wiped before the call returns.
 *
 * The cipher is libgcrypt's DES. An application that uses libgcrypt itself
 * should finish libgcrypt's initialisation before its first PIN-pad call;
 * otherwise the first call finishes it (without secure memory).
 *
 * The "msg" traces of Zel_PciGenMac and Zel_PciDes (like the socket's
 * traces) log whatever data the application passes, in hexadecimal:
 * cardholder data must reach these calls already enciphered. */

#define TERMSDK_E_PCI_TMK_NOT_STORED (-2002) /* the master key was not stored */
#define TERMSDK_E_PCI_WK_NOT_STORED (-2004)  /* the working key was not stored */
#define TERMSDK_E_PCI_NO_TMK (-2005)         /* no master key of that index in "tmk.dat" */
#define TERMSDK_E_PCI_PIN_CANCELLED (-2006)  /* PIN entry cancelled or timed out */
#define TERMSDK_E_PCI_PIN_EMPTY (-2007)      /* Enter pressed with no digit */
#define TERMSDK_E_PCI_NO_PIN_KEY (-2008)     /* no usable PIN working key of that index */
#define TERMSDK_E_PCI_NO_KEY (-2009)         /* no usable MAC or data-encryption key of that index */
#define TERMSDK_E_PCI_DES_LENGTH (-2010)     /* Zel_PciDes: data length not a positive multiple of 8 */

/* The PIN lengths of PIN entry. */
#define TERMSDK_PIN_MIN_DIGITS 4
#define TERMSDK_PIN_MAX_DIGITS 12

/* Stores a terminal master key in clear under the low byte of keyIndex in
 * "tmk.dat", replacing the record of that index in place (or adding one at
 * the end). Returns 0, or -2002 (TERMSDK_E_PCI_TMK_NOT_STORED) when the key
 * could not be stored; the key store's code is then logged ("append tmk
 * failed:%d").
 * Left to the implementer, chosen: keyLength must be 0, 8, 16 or 24 (a
 * record holds at most 24 bytes and the cipher takes only these lengths);
 * any other length, or a null key with a length above 0, returns -2002 at
 * once and touches no file. A length of 0 is stored as a record of length 0,
 * which no lookup ever returns. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectTmk(int32_t keyIndex, const uint8_t *key, int32_t keyLength);

/* Deciphers a working key enciphered (ECB) under the master key of
 * tmkIndex and stores it in clear under keyIndex: Zel_PciInjectPinWk into
 * "pinwk.dat", Zel_PciInjectMacWk into "macwk.dat", Zel_PciInjectDesWk
 * into "deswk.dat". The stored key keeps working when its master key is
 * later replaced. Returns 0, -2005 (TERMSDK_E_PCI_NO_TMK) when no master key
 * of that index can be read (no key file is written then), or -2004
 * (TERMSDK_E_PCI_WK_NOT_STORED) when the working key was not stored.
 * Left to the implementer, chosen: the enciphered length must be 0, 8, 16 or
 * 24; any other length, or a null key with a length above 0, returns -2004
 * at once and touches no file. A length of 0 (after the master key was
 * found) stores a record of length 0, which no lookup ever returns. When the
 * master key record cannot decipher the key (its length is not 8, 16 or
 * 24), -2004 is returned and nothing is stored. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectPinWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex);
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectMacWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex);
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectDesWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex);

/* The application's PIN entry for Zel_PciGenPinBlock: it receives a
 * zero-filled buffer of 22 bytes, the minimum (4) and maximum (12) number of
 * digits and the time-out the application passed, and leaves the PIN there
 * as a zero-terminated string of digits. 0 means the PIN is in the buffer;
 * any other result ends the call with that result. */
typedef int32_t (TERMSDK_CALL *PinEntryFn)(char *pinBuffer, int32_t minDigits, int32_t maxDigits, int32_t timeout);
/* Called once before the library's PIN entry reads the first key; its result
 * is ignored. */
typedef int32_t (TERMSDK_CALL *PinPromptFn)(void);
/* Called with the number of digits held after every pass of the library's
 * PIN entry that does not end it (about every 10 ms, key or no key); its
 * result is ignored. */
typedef int32_t (TERMSDK_CALL *PinEchoFn)(int32_t digitCount);

/* Builds an ISO 9564-1 format 0 PIN block from the PIN that the callback
 * enters and the PAN, enciphers it under the PIN working key of the low byte
 * of keyIndex ("pinwk.dat") and writes it to pinBlock:
 *   hexForm == 0: the 8 enciphered bytes;
 *   hexForm != 0: the first 4 enciphered bytes as 8 upper-case hex
 *                 characters and a zero (9 bytes written).
 * *pinBlockLength (when not null) is set to 8 on success.
 * The PAN field is taken from the PAN's digits before its last (check)
 * digit: the 12 rightmost of them, zero-filled on the left when there are
 * fewer. A null or empty PAN leaves the PIN field as the block.
 * Returns 0; -1 when pinBlock is null, the callback is null, or the PIN or
 * PAN is refused; -2008 (TERMSDK_E_PCI_NO_PIN_KEY) when no PIN key of that
 * index can be read or the stored key's length cannot be used; or the
 * callback's own non-zero result (then no key is looked up).
 * Left to the implementer, chosen: a PIN of more than 12 characters, or one
 * with a character that is not a decimal digit, is refused with -1; a PIN
 * of 0 to 3 digits is accepted (the PIN field carries its length). A PAN
 * with a character that is not a decimal digit, or longer than 256
 * characters, is refused with -1. On every failure nothing is written to
 * pinBlock or *pinBlockLength.
 * The byte form logs the PAN field ("!!!!!panblock" and 16 hex characters)
 * with every PAN digit but the last four shown as '*' (eight zero bytes
 * when no PAN is given), and the enciphered block ("enchiper pinblock"). */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenPinBlock(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex,
                                                    const char *pan, PinEntryFn pinEntry, int32_t hexForm,
                                                    int32_t timeout);

/* As Zel_PciGenPinBlock, with the library's own PIN entry over the host
 * keypad: the prompt callback is called once, then keys are popped about
 * every 10 ms while timer slot 2 runs for timeoutSeconds * 1000 ms (an
 * application timer in slot 2 is lost to it). Digits are taken up to 12
 * (more are ignored), KEY_BACKSPACE removes the last digit, KEY_CLEAR all
 * of them, KEY_ENTER with 4 to 12 digits completes the PIN (with 1 to 3 it
 * is ignored). A time-out of 0 (or a negative one) allows exactly one pass.
 * Returns 0, -1 (pinBlock null, PAN refused), -2006
 * (TERMSDK_E_PCI_PIN_CANCELLED) on KEY_CANCEL or time-out, -2007
 * (TERMSDK_E_PCI_PIN_EMPTY) on KEY_ENTER with no digit, -2008 when no PIN key
 * of that index can be read (found only after the PIN was entered).
 * Left to the implementer, chosen: a null prompt or echo callback is simply
 * not called. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenPinBlockEx(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex,
                                                      const char *pan, PinPromptFn prompt, PinEchoFn echo,
                                                      int32_t hexForm, int32_t timeoutSeconds);

/* MAC of a message under the MAC working key of the low byte of keyIndex
 * ("macwk.dat"). The message is cut into 8-byte blocks, the last one
 * zero-padded (a length of 0 or below is the empty message); X is the XOR of
 * all blocks (zero for the empty message).
 *   type 0: X deciphered under the key, 8 bytes;
 *   type 1: the first 4 bytes of X deciphered, as 8 hex characters and a
 *           zero (9 bytes); an empty message writes nothing, not even
 *           *macLength;
 *   type 2: ANSI X9.19 retail MAC (ISO/IEC 9797-1 algorithm 3, padding 1)
 *           under key bytes 0-7 and 8-15 (zero when the key has 8 bytes),
 *           8 bytes;
 *   other:  the two-step hex MAC under the key, 8 hex characters and a
 *           zero (9 bytes).
 * *macLength is set to 8. Returns 0, or -2009 (TERMSDK_E_PCI_NO_KEY) when no
 * MAC key of that index can be read, or when types other than 2 meet a
 * stored key whose length is not 8, 16 or 24; nothing is written then.
 * Left to the implementer, chosen: a null mac or macLength, or a null
 * message with a length above 0, returns -1 and writes nothing. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenMac(uint8_t *mac, int32_t *macLength, int32_t keyIndex,
                                               const uint8_t *message, int32_t messageLength, int32_t macType);

/* Enciphers dataLength bytes (ECB, block by block) under the data-encryption
 * working key of the low byte of keyIndex ("deswk.dat") into output, which
 * receives dataLength bytes; output may be data itself. `last` is accepted
 * for compatibility and selects nothing (ECB carries no state between
 * calls). Returns 0, -2009 (TERMSDK_E_PCI_NO_KEY) when no data key of that
 * index can be read or its stored length cannot be used, or -2010
 * (TERMSDK_E_PCI_DES_LENGTH) when dataLength is not a positive multiple of 8
 * or data or output is null; nothing is written then. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciDes(uint8_t *output, int32_t keyIndex, const uint8_t *data,
                                            int32_t dataLength, int32_t last);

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
