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

/* Files are the host's ordinary files; a path is used as given, so a
 * relative path is relative to the process's current directory. An open
 * file is a handle 0 to 255, a slot of one process-wide table of 256 slots
 * that the key store shares. Opening takes the lowest free slot, so a
 * closed handle's number comes back at the next open. Handles are used on
 * the application's thread only; nothing is closed at unload.
 *
 * A handle outside 0 to 255, or one whose slot is free (never opened or
 * already closed), never reaches a stream: reads and writes give 0, seeks
 * and positions -1, Zel_FileEof 0 and Zel_FileClose 0. */

/* Open modes of Zel_FileOpen. All are binary (no line-end translation). */
#define TERMSDK_FILE_MODE_READ       0   /* "rb": an existing file, read only */
#define TERMSDK_FILE_MODE_WRITE      1   /* "wb": create or empty, write only */
#define TERMSDK_FILE_MODE_UPDATE     2   /* "rb+": an existing file, read and write, contents kept */
#define TERMSDK_FILE_MODE_APPEND     4   /* "ab+": read anywhere, every write appends; created when absent */
#define TERMSDK_FILE_MODE_CREATE     512 /* "wb+": create or empty, read and write */
#define TERMSDK_FILE_MODE_CREATE_ALT 514 /* the same as 512 */

/* Results of Zel_FileOpen. */
#define TERMSDK_E_FILE_NO_PATH (-200) /* no path given */
#define TERMSDK_E_FILE_MODE    (-201) /* not one of the modes above */
#define TERMSDK_E_FILE_OPEN    (-202) /* the file could not be opened, or all 256 handles are in use */

/* Results of Zel_FileTruncateEx (-102 is not used). */
#define TERMSDK_E_FILE_CUT_OPEN  (-100) /* no path, file absent or not writable, or all 256 handles in use; nothing touched */
#define TERMSDK_E_FILE_CUT_RANGE (-101) /* negative offset or count, or a range past the end; file untouched */
#define TERMSDK_E_FILE_CUT_SEEK  (-103) /* seek to the write position failed; partly moved, not shortened */
#define TERMSDK_E_FILE_CUT_WRITE (-104) /* a chunk was moved short; partly moved, not shortened */
#define TERMSDK_E_FILE_CUT_SKIP  (-105) /* seek forward over the range failed; partly moved, not shortened */

/* Opens path in one of the TERMSDK_FILE_MODE_* modes and returns its handle
 * (the lowest free slot, 0 to 255). Checked in this order: no path -200;
 * all 256 handles in use -202 (nothing is opened or created); an unknown
 * mode, 3 included, -201; the file cannot be opened -202. A failure leaves
 * every slot as it was. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileOpen(const char *path, int32_t mode);

/* Moves the handle's position: origin 1 from the current position, 2 from
 * the end, any other value from the start. Returns the offset argument
 * itself on success (not the new position; a move past the end succeeds),
 * -1 when the move fails (a position before the start) or for an invalid
 * handle. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileSeek(int32_t handle, int32_t offset, int32_t origin);

/* Reads up to length bytes into buffer; returns the count read, 0 to
 * length (short at the end of the file or on an error). A length of 0 or
 * below, a null buffer or an invalid handle reads nothing and returns 0.
 * A read right after a write on the same handle is handled (the stream is
 * flushed first). */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileRead(int32_t handle, void *buffer, int32_t length);

/* Writes up to length bytes from data at the handle's position (at the end
 * in append mode); returns the count written, 0 to length. A length of 0 or
 * below, null data or an invalid handle writes nothing and returns 0. Data
 * is buffered and reaches the file at the latest at Zel_FileClose. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileWrite(int32_t handle, const void *data, int32_t length);

/* 1 once a read has tried to go past the end of the file (reading exactly
 * the last byte is not enough), else 0; a seek clears it. 0 for an invalid
 * handle. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileEof(int32_t handle);

/* The handle's position from the start of the file; -1 on failure, for a
 * position beyond 2^31 - 1 or for an invalid handle. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileCurrentPosiction(int32_t handle);

/* Closes the handle's file and frees its slot. Always 0; an invalid or
 * already closed handle is left alone. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileClose(int32_t handle);

/* The length in bytes of the file at path, taken by opening it for reading
 * and writing and closing it again; -1 when it cannot be opened that way
 * (absent, a directory, read-only, locked, no path) or when the length does
 * not fit in 31 bits. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileSize(const char *path);

/* 1 when path names an existing file or directory (no access right is
 * tested), else 0 (no path included). */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileExist(const char *path);

/* Deletes the file at path. Always 0, whether or not a file was removed; a
 * directory is never removed. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileRemove(const char *path);

/* Sets the length of the existing file at path to size, cutting off what
 * lies beyond or extending it with zero bytes. Always 0; a missing file is
 * not created, and a negative size or no path leaves everything untouched. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileTruncate(const char *path, int32_t size);

/* Removes the count bytes that begin at offset from the file at path and
 * moves everything after them down by count, 256 bytes per pass, borrowing
 * the lowest free handle for the length of the call; the file is then cut
 * count bytes shorter. 0 on success (count 0 leaves the file as it was; a
 * range that ends exactly at the end of the file cuts the tail off), or a
 * TERMSDK_E_FILE_CUT_* code: -100 no path, the file cannot be opened for
 * update (it is not created) or all 256 handles are in use; -101 a negative
 * offset or count, or offset + count beyond the end of the file, with the
 * file untouched; -103, -104 (also a read error while moving) or -105 when
 * the move failed part-way: the file is then partly moved but keeps its
 * length, so every byte outside the range is still in it. The handle is
 * free again on every return. */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileTruncateEx(const char *path, int32_t offset, int32_t count);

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
