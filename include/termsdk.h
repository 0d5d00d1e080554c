/**
 * @file termsdk.h
 * @brief The whole exported interface of termsdk.
 *
 * termsdk gives a card-payment application the device interface of a
 * payment terminal while it runs on a PC: display and keypad through the
 * host's callbacks, dialogs and editors, PIN-pad keys, card readers, the
 * magnetic stripe reader, files, serial ports, a TCP client, receipts, the
 * clock, timers, random numbers and data conversions.
 *
 * Every function is called on the caller's thread; the library starts no
 * threads. All state is process-wide. Each function says which thread may
 * call it:
 * - any thread, at the same time as others: the cryptography, key
 *   injection and the key store (Zel_Pci*), the files (Zel_File*; one
 *   handle is used by one thread at a time), the log (logInfo, logHex), the
 *   timers on slots the calling thread owns (the PIN entry of
 *   Zel_PciGenPinBlockEx uses slot 2), the clock, Zel_SystemDelay,
 *   Zel_GetUnpreditableNumber, the version queries and the conversions;
 * - one thread at a time (the caller serialises them): the card readers,
 *   the magnetic stripe reader, the serial ports, the socket (one per
 *   process), the receipts and Zel_GetRandNumBetween;
 * - the UI thread only: InitSystem, the display and keypad pass-throughs,
 *   the dialogs, the editors, WaitKey and the PIN entry (Zel_PciGenPinBlock,
 *   Zel_PciGenPinBlockEx), which call the host.
 * The library's locks are held for a few instructions and never while a
 * host or application callback runs.
 *
 * Only the calls that draw or read keys need InitSystem; each function
 * says whether it does. Without a host, WaitKey and Zel_PciGenPinBlockEx
 * wait out their whole time-out (no key can arrive); the dialogs and
 * editors return at once.
 *
 * In the comments below the tags thread_any, thread_serial and thread_ui
 * name these three thread classes, and init_none and init_host say whether
 * the call needs InitSystem; the API reference spells them out.
 *
 * Results are return values: 0, a count or a handle on success, a negative
 * status on failure. Some calls answer yes or no with 1 and 0 (ShowMessageBox,
 * Zel_FileExist, the card-present queries) or pass a device's own status
 * on; each function's comment says which.
 *
 * This header compiles as C99 and as C++. Every export and every callback
 * type uses one calling convention, TERMSDK_CALL (__cdecl on 32-bit
 * Windows), so exported names stay undecorated. It includes
 * termsdk_version.h, which the build generates and installs beside it.
 *
 * Files: the transaction log "transaction.log" and the key files
 * ("tmk.dat", "pinwk.dat", "macwk.dat", "deswk.dat") live in the process's
 * current working directory.
 *
 * Choices of this implementation:
 * The library's calls to its own exports are bound inside it when it is
 * linked (-Bsymbolic-functions on ELF; a DLL binds them so anyway). An
 * application that defines a function of the same name as an export (such
 * as logInfo; the library itself calls logInfo, logHex,
 * hexStringToByteArray, toUperCase, Zel_TimerStart and Zel_TimerTimeOut)
 * serves only its own calls: the library's log lines still reach
 * "transaction.log" and its dialogs still time on its own timers.
 */
#ifndef TERMSDK_H
#define TERMSDK_H

#include <stddef.h>
#include <stdint.h>

#include "termsdk_version.h"

/** The calling convention of every export and callback type: `__cdecl` on
 *  32-bit Windows (the caller cleans the stack, names stay undecorated),
 *  empty elsewhere. */
#if defined(_WIN32) && !defined(__x86_64__) && !defined(_M_X64)
#define TERMSDK_CALL __cdecl
#else
#define TERMSDK_CALL
#endif

/** Marks an export: `__declspec(dllexport)` while building the DLL,
 *  `__declspec(dllimport)` for its users (empty with TERMSDK_STATIC),
 *  default visibility with GCC and Clang elsewhere. */
#if defined(_WIN32)
#if defined(TERMSDK_BUILDING)
#define TERMSDK_API __declspec(dllexport)
#elif defined(TERMSDK_STATIC)
#define TERMSDK_API
#else
#define TERMSDK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TERMSDK_API __attribute__((visibility("default")))
#else
#define TERMSDK_API
#endif

/** Lets GCC and Clang check the arguments of a printf-style export. */
#if defined(__GNUC__)
#define TERMSDK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TERMSDK_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Status codes
 * ====================================================================== */
/** @defgroup status Common status codes
 * @brief The codes that several families share; each family lists its own
 *        in its group.
 * @{ */
/** Success. */
#define TERMSDK_OK 0

/** WaitKey and the editors: the time ran out. */
#define TERMSDK_E_TIMEOUT (-110)

/** The families of status codes, for termsdk_status_text. A code means
 * something only within its family: -1 is a file, a reader, a serial, a
 * socket, a paged-list and a conversion code, each with its own meaning.
 * The values are passed as plain int32_t. */
typedef enum TermsdkStatusFamily {
    TERMSDK_FAMILY_COMMON = 0,    /**< TERMSDK_OK, TERMSDK_E_TIMEOUT, the -1 of @ref system and @ref receipts */
    TERMSDK_FAMILY_DIALOG = 1,    /**< the menu and the paged lists (@ref dialogs) */
    TERMSDK_FAMILY_EDITOR = 2,    /**< the keypad editors (@ref editors) */
    TERMSDK_FAMILY_FILE = 3,      /**< the files (@ref files) */
    TERMSDK_FAMILY_PINPAD = 4,    /**< the PIN pad (@ref pinpad) */
    TERMSDK_FAMILY_READER = 5,    /**< the card readers (@ref readers, @ref readerlinks) */
    TERMSDK_FAMILY_STRIPE = 6,    /**< the magnetic stripe reader (@ref stripe) */
    TERMSDK_FAMILY_SERIAL = 7,    /**< the serial ports (@ref serial) */
    TERMSDK_FAMILY_SOCKET = 8,    /**< the TCP client socket (@ref socket) */
    TERMSDK_FAMILY_CONVERSION = 9 /**< the conversions (@ref conversions) */
} TermsdkStatusFamily;

/** A short English text for a status code of a family, for a log line or a
 * developer's message; never for a customer's display. 0 is "success" in
 * every family (and, from Zel_SocketRead, the host closing the
 * connection). A code that a function passes on from a device (a reader's
 * or the stripe reader's own status) is not the library's and gets
 * "unknown status", as does an unknown family.
 * @param family one of TermsdkStatusFamily.
 * @param code the status a call of that family returned.
 * @return a static text owned by the library, never NULL.
 * @thread_any
 * @init_none */
TERMSDK_API const char *TERMSDK_CALL termsdk_status_text(int32_t family, int32_t code);
/** @} */

/* ======================================================================
 * Host bridge: the host's display and keypad functions
 * ====================================================================== */
/** @defgroup hostbridge Host bridge: display and keypad
 * @brief The host's ten display and keypad functions (InitSystem), the
 *        display and keypad pass-throughs and WaitKey.
 *
 * The display: lines are counted from 0 at the top. The library's dialogs
 * use lines 0 (titles) to 6 (the message box's labels), so the display has
 * at least 7 lines; the library does not know its width and never cuts a
 * text to it (menu texts are cut to 19 characters, see dispMenu): a host
 * cuts or wraps what does not fit. highlight 1 asks for a highlighted line
 * (the current menu entry, a list title), 0 for a normal one.
 *
 * Every text the library passes to a host function is valid only during
 * the call (copy it to keep it). Every host function is called on the
 * thread of the library call that needs it, from inside that call.
 *
 * Waiting for keys: dispMenu, the editors and the paged lists call
 * isKeyPressed (or popKey) in a loop without pausing while no key is
 * waiting. A host whose functions answer at once keeps one processor busy
 * for as long as the dialog waits; such a host waits a few milliseconds in
 * isKeyPressed (and popKey) before it answers "no key".
 * @{ */

/** @name Key codes
 * Key codes delivered by popKey (one byte per key, 0 = no key). Digits are
 * their characters '0' to '9'. Only the low 8 bits of popKey's result are
 * read as the key.
 * @{ */
#define KEY_NONE      0x00 /**< no key is waiting */
#define KEY_ENTER     0x0D /**< Enter: confirms */
#define KEY_CLEAR     0xB1 /**< Clear: empties the entry */
#define KEY_BACKSPACE 0xB2 /**< Backspace: removes the last character */
#define KEY_ALPHA     0xB3 /**< Alpha: cycles the last character through its letter group */
#define KEY_PAGE      0xB4 /**< Page: the next page of a paged list */
#define KEY_CANCEL    0xB6 /**< Cancel: ends a dialog or entry */
#define KEY_UP        0xB7 /**< Up: the previous entry or page */
#define KEY_DOWN      0xB8 /**< Down: the next entry or page */
/** @} */

/** @name Alignments
 * Alignments of displayText (and of MenuItem.align and the display
 * functions below).
 * @{ */
#define ALIGN_LEFT   0 /**< left-aligned */
#define ALIGN_CENTER 1 /**< centred */
#define ALIGN_RIGHT  2 /**< right-aligned */
/** @} */

/** Slot 0: the text of a string id (menus, paged lists, dispStringByID,
 * printStringByID). The library reads it at once and never frees or changes
 * it; within one drawing it may ask for an id several times and expects the
 * same text. A null result is read as "". */
typedef const char *(TERMSDK_CALL *GetStringByIdFn)(int32_t id);
/** Slot 1: nonzero when a key is waiting. */
typedef int32_t(TERMSDK_CALL *IsKeyPressedFn)(void);
/** Slot 2: removes and returns the next key code (low 8 bits), 0 when none
 * is waiting. */
typedef int32_t(TERMSDK_CALL *PopKeyFn)(void);
/** Slot 3: clears every line. Its result is passed back by
 * Zel_LcdClearScreen and ignored by the dialogs. */
typedef int32_t(TERMSDK_CALL *ClearScreenFn)(void);
/** Slot 4: the library forwards Zel_LcdLocatePosition's arguments as they are. */
typedef int32_t(TERMSDK_CALL *LocatePositionFn)(int32_t x, int32_t y);
/** Slot 5: called only by printStringByID, with 16 or 28; what the modes
 * mean is the host's affair. */
typedef int32_t(TERMSDK_CALL *SetTextModeFn)(int32_t mode);
/** Slot 6: called by printStringByID and Zel_LcdShowTextAtPosition; the three
 * values are the caller's, forwarded unchanged, and their meaning is the
 * host's affair. */
typedef int32_t(TERMSDK_CALL *ShowTextAtPositionFn)(const char *text, int32_t a, int32_t b, int32_t c);
/** Slot 7: clears the lines firstLine to lastLine, both included. The values
 * are the caller's, unchecked: a host clears only the lines it has. */
typedef int32_t(TERMSDK_CALL *ClearLinesFn)(int32_t firstLine, int32_t lastLine);
/** Slot 8 keeps its place in the record and is never called. */
typedef void(TERMSDK_CALL *ReservedFn)(void);
/** Slot 9: draws text on one line, replacing what the line held; align is
 * ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT, highlight 1 or 0 (see above).
 * Every drawing of the library goes through it; its result is passed back
 * by the display calls and ignored by the dialogs. */
typedef int32_t(TERMSDK_CALL *DisplayTextFn)(const char *text, uint16_t line, int32_t align, uint8_t highlight);

/** The ten host functions, in slot order, handed to InitSystem. */
typedef struct HostCallbacks {
    GetStringByIdFn getStringById;           /**< slot 0 */
    IsKeyPressedFn isKeyPressed;             /**< slot 1 */
    PopKeyFn popKey;                         /**< slot 2 */
    ClearScreenFn clearScreen;               /**< slot 3 */
    LocatePositionFn locatePosition;         /**< slot 4 */
    SetTextModeFn setTextMode;               /**< slot 5 */
    ShowTextAtPositionFn showTextAtPosition; /**< slot 6 */
    ClearLinesFn clearLines;                 /**< slot 7 */
    ReservedFn reserved;                     /**< slot 8, never called */
    DisplayTextFn displayText;               /**< slot 9 */
} HostCallbacks;

/** The application's display function handed to the editors: the parameters
 * of dispString (text, line, align, modeFlag, highlight). Its result is
 * ignored. dispString and dispStringEx themselves are of this type: pass
 * dispString to draw through the host's displayText. */
typedef int32_t(TERMSDK_CALL *DisplayStringFn)(const char *text, int32_t line, int32_t align, int32_t modeFlag,
                                               int32_t highlight);

/** Installs the host's display and keypad functions.
 *
 * Copies all ten entries of the record, replacing what was there (null
 * entries included); the record itself may be discarded when the call
 * returns. Call it before any other call that draws or reads keys, and not
 * while another library call runs.
 *
 * A missing host function never crashes: before InitSystem, after
 * InitSystem(NULL) (which empties the table) or for a null entry, a call
 * that would use it does not call it and returns 0; a key poll then reads
 * as "no key", and Zel_ClearKeyBuf returns 0 at once instead of waiting
 * for a key that cannot come.
 *
 * @param callbacks the ten host functions, or NULL to empty the table.
 * @thread_ui
 * @par InitSystem
 * This is the call that installs the host. */
TERMSDK_API void TERMSDK_CALL InitSystem(const HostCallbacks *callbacks);

/** @name Pass-throughs
 * The pass-throughs below call one host function each (two for the "Ex"
 * forms) and return its result; a missing host function gives 0. Each is
 * for the UI thread and needs InitSystem for its host function.
 * @{ */

/** isKeyPressed's result.
 * @return nonzero when a key is waiting, 0 when none is (or without the
 *         host function).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_KeypadKeypressed(void);
/** popKey's result as the host returned it; it does not wait.
 * @return the key in the low 8 bits, 0 when none is waiting (or without the
 *         host function).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_KeypadKeyPopKey(void);
/** Despite its name, takes exactly one key: pops until a nonzero code arrives
 * and returns it (the first waiting key, or the next key pressed). It waits
 * without limit and without pausing between polls.
 * @return the key code; 0 at once without the host's popKey.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_ClearKeyBuf(void);
/** clearScreen.
 * @return the host's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdClearScreen(void);
/** locatePosition(x, y), the values unchanged.
 * @param x forwarded to the host.
 * @param y forwarded to the host.
 * @return the host's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdLocatePosition(int32_t x, int32_t y);
/** showTextAtPosition with the arguments unchanged; unlike the displayText
 * calls, a null text reaches the host as null.
 * @param text the text, forwarded as it is (null included).
 * @param a forwarded to the host.
 * @param b forwarded to the host.
 * @param c forwarded to the host.
 * @return the host's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdShowTextAtPosition(const char *text, int32_t a, int32_t b, int32_t c);
/** clearLines(firstLine, lastLine), the values unchanged.
 * @param firstLine the first line to clear.
 * @param lastLine the last line to clear (included).
 * @return the host's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdeClearLines(int32_t firstLine, int32_t lastLine);
/** displayText with the line cut to its low 16 bits. Every call that draws
 * through displayText hands the host "" for a null text, so a host never
 * receives a null string to draw.
 * @param text the text; NULL draws "".
 * @param line the display line (low 16 bits).
 * @param align ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT.
 * @param highlight 1 highlighted, 0 normal.
 * @return the host's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdDispText(const char *text, int32_t line, int32_t align, int32_t highlight);
/** clearLines(line, line) with the full value, then displayText.
 * @param text the text; NULL draws "".
 * @param line the display line (low 16 bits for displayText).
 * @param align ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT.
 * @param highlight 1 highlighted, 0 normal.
 * @return displayText's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL Zel_LcdDispTextEx(const char *text, int32_t line, int32_t align, int32_t highlight);
/** displayText(text, line cut to 16 bits, align, highlight cut to 8 bits);
 * modeFlag is accepted and ignored. Fits DisplayStringFn: the display
 * function to hand the editors.
 * @param text the text; NULL draws "".
 * @param line the display line (low 16 bits).
 * @param align ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT.
 * @param modeFlag ignored.
 * @param highlight 1 highlighted, 0 normal (low 8 bits).
 * @return the host's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL dispString(const char *text, int32_t line, int32_t align, int32_t modeFlag,
                                            int32_t highlight);
/** As dispString after clearLines(line, line); modeFlag ignored.
 * @param text the text; NULL draws "".
 * @param line the display line.
 * @param align ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT.
 * @param modeFlag ignored.
 * @param highlight 1 highlighted, 0 normal (low 8 bits).
 * @return displayText's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL dispStringEx(const char *text, int32_t line, int32_t align, int32_t modeFlag,
                                              int32_t highlight);
/** As dispString with the text getStringById(id); modeFlag ignored.
 * @param id the string id for getStringById (a missing one draws "").
 * @param line the display line (low 16 bits).
 * @param align ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT.
 * @param modeFlag ignored.
 * @param highlight 1 highlighted, 0 normal (low 8 bits).
 * @return displayText's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL dispStringByID(int32_t id, int32_t line, int32_t align, int32_t modeFlag,
                                                int32_t highlight);
/** setTextMode(16 when modeFlag is nonzero, else 28), then
 * showTextAtPosition(getStringById(id), second, third, fifth). The three
 * values are the caller's, for the host.
 * @param id the string id for getStringById.
 * @param second forwarded to showTextAtPosition.
 * @param third forwarded to showTextAtPosition.
 * @param modeFlag nonzero selects text mode 16, 0 mode 28.
 * @param fifth forwarded to showTextAtPosition.
 * @return showTextAtPosition's result (0 without it).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL printStringByID(int32_t id, int32_t second, int32_t third, int32_t modeFlag,
                                                 int32_t fifth);
/** @} */

/** Waits for one key, looking every 100 ms, for at most `seconds`. Uses
 * timer slot 8.
 *
 * Without the host's keypad (no InitSystem, or a null isKeyPressed) no key
 * can arrive: the call waits out the whole time-out and returns -110.
 * @param seconds the longest wait in seconds; 0 returns -110 at once.
 * @return the key code 0 to 255, or -110 (TERMSDK_E_TIMEOUT) when the time
 *         ran out.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL WaitKey(int32_t seconds);
/** Does nothing (kept for applications that call it after drawing).
 * @thread_any
 * @init_none */
TERMSDK_API void TERMSDK_CALL DispRepain(void);
/** @} */

/* ======================================================================
 * Transaction log ("transaction.log" in the current directory)
 * ====================================================================== */
/** @defgroup log Transaction log
 * @brief "transaction.log" in the current directory, opened and closed for
 *        every line.
 * @{ */

/** Appends one printf-formatted text; a log that cannot be opened loses the
 * text silently. When a text could not be written whole (a full disk), the
 * next text written starts with a line end, so it does not run on from the
 * cut one; texts that end without a line end are otherwise left as they are.
 * On POSIX a log that the library creates is readable and writable by its
 * owner only (0600), as the key files are; an existing log keeps its
 * permissions.
 * @param format a printf format, followed by its arguments.
 * @param ... the arguments of the format.
 * @thread_any
 * @init_none */
TERMSDK_API void TERMSDK_CALL logInfo(const char *format, ...) TERMSDK_PRINTF(1, 2);
/** Appends the label, the bytes as upper-case hex pairs and a line end. A
 * count of 0 or below writes the label alone. The line is built in 4096
 * bytes: when the label and the bytes do not fit, as many whole bytes as fit
 * follow the label (a label of 4095 characters or more is cut to 4095).
 * @param label the text before the bytes.
 * @param bytes the bytes to write in hex; `count` bytes are read.
 * @param count the number of bytes.
 * @thread_any
 * @init_none */
TERMSDK_API void TERMSDK_CALL logHex(const char *label, const uint8_t *bytes, int32_t count);
/** @} */

/* ======================================================================
 * Timers and system services
 * ====================================================================== */
/** @defgroup system Timers and system services
 * @brief Tick timers, delay, date and time, random numbers, the version
 *        texts and the release of library buffers.
 * @{ */

/** Starts a tick timer.
 *
 * Ten tick timers, 0 to 9; only the low 8 bits of an index count. An index
 * of 10 to 255 stores nothing, and reads as expired. Slot 0 belongs to the
 * menu and editors, 2 to the PIN entry, 8 to WaitKey and the message box;
 * those calls restart their slot, so an application keeps its own timers in
 * slots 1, 3 to 7 and 9.
 * @param index the timer slot (low 8 bits).
 * @param durationMs the duration in milliseconds.
 * @return durationMs.
 * @par Thread
 * Any thread for a slot the caller owns (one thread per slot). */
TERMSDK_API uint32_t TERMSDK_CALL Zel_TimerStart(uint8_t index, uint32_t durationMs);
/** Whether a tick timer has run out. A duration of 2^31 ms or more (what
 * negative seconds x 1000 become) reads as expired at once.
 * @param index the timer slot (low 8 bits).
 * @return 1 once the timer's duration has passed since its start
 *         (wrap-safe), else 0.
 * @par Thread
 * Any thread for a slot the caller owns (one thread per slot). */
TERMSDK_API int32_t TERMSDK_CALL Zel_TimerTimeOut(uint8_t index);
/** Sleeps the calling thread. The count is unsigned: a negative int passed in
 * is a very long sleep (-1 is about 49.7 days), as on the terminal.
 * @param milliseconds how long to sleep.
 * @thread_any
 * @init_none */
TERMSDK_API void TERMSDK_CALL Zel_SystemDelay(uint32_t milliseconds);
/** Sets the local clock.
 *
 * Each field is read as atoi reads it. The local clock is
 * set only when every field is in range (year 1-9999, month 1-12, a day of that month,
 * hour 0-23, minute and second 0-59); otherwise nothing changes.
 * On a PC the local clock is the machine's system clock: setting it needs
 * the right to (root, or CAP_SYS_TIME on Linux) and changes the time of
 * every program on the machine; without the right nothing changes, and the
 * call returns 0 all the same.
 * @param date "YYYYMMDD" (no terminator needed; a shorter text ending in a
 *        zero is not read past its zero, its missing fields read as 0).
 * @param time "HHMMSS", read the same way.
 * @return 0.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_SystemSetDateTime(const char *date, const char *time);
/** The local date.
 * @param buffer receives "YYYYMMDD" and a zero: at least 9 bytes.
 * @return buffer.
 * @thread_any
 * @init_none */
TERMSDK_API char *TERMSDK_CALL Zel_SystemGetDate(char *buffer);
/** The local time.
 * @param buffer receives "HHMMSS" and a zero: at least 7 bytes.
 * @return buffer.
 * @thread_any
 * @init_none */
TERMSDK_API char *TERMSDK_CALL Zel_SystemGetTime(char *buffer);
/** Zel_GetUnpreditableNumber: no random source of the operating system
 * works. */
#define TERMSDK_E_RANDOM (-1)
/** Fills count bytes from the operating system's random source and logs them
 * ("--------------random number " and the bytes). A count above
 * INT32_MAX (a negative int passed) or a null buffer fills nothing and logs
 * the label alone. When the source fails, its second source is tried where
 * the OS has one (/dev/urandom on POSIX); when none works, the buffer is
 * zeroed, one line saying so is logged instead of the number, and the call
 * returns -1. There is never a fallback to a seeded generator.
 * @param buffer receives `count` bytes.
 * @param count the number of bytes.
 * @return 0; -1 (TERMSDK_E_RANDOM) when no random source of the operating
 *         system works (the buffer is then all zeros).
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_GetUnpreditableNumber(uint8_t *buffer, uint32_t count);
/** A number from lower to upper - 1, drawn from a generator seeded with the
 * current second (two calls in one second agree).
 * @param lower the smallest result.
 * @param upper one above the largest result.
 * @return the number; upper <= lower returns lower.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_GetRandNumBetween(int32_t lower, int32_t upper);
/** The fixed compatibility text, the same in every release.
 * @return "SDK-V0.0.1.1-150822-brenk"; owned by the library.
 * @thread_any
 * @init_none */
TERMSDK_API const char *TERMSDK_CALL GetSDKVersion(void);
/** The package version of the library actually loaded.
 * @return "MAJOR.MINOR.PATCH", the TERMSDK_VERSION_STRING of the header it
 *         was built with; owned by the library.
 * @thread_any
 * @init_none */
TERMSDK_API const char *TERMSDK_CALL termsdk_version(void);
/** Releases a buffer that the library allocated for the caller: the result
 * of byteArrayToHexString(NULL, ...) and of ListSmartCardReaderList. It is
 * the one way to release them on every platform: on Windows the buffers
 * come from the DLL's own C runtime, which a program built with another
 * runtime (Visual C++, Delphi) cannot free. On Linux free() works as well.
 * @param buffer the buffer; NULL does nothing.
 * @thread_any
 * @init_none */
TERMSDK_API void TERMSDK_CALL termsdk_free(void *buffer);
/** @} */

/* ======================================================================
 * Display dialogs: menu, paged lists, message box
 * ====================================================================== */
/** @defgroup dialogs Display dialogs: menu, paged lists, message box
 * @brief Dialogs drawn through the host and driven by its keys.
 *
 * Every dialog runs on the UI thread and needs InitSystem; without the
 * host's keypad each returns at once, drawing nothing.
 * @{ */

/** Menu result: KEY_CANCEL, or a menu that cannot run. */
#define TERMSDK_MENU_CANCEL (-40)
/** Menu result: timeoutSec passed since the menu was last drawn. */
#define TERMSDK_MENU_TIMEOUT (-41)
/** Paged list result for KEY_CANCEL (and for a list that cannot run). */
#define TERMSDK_LIST_CANCEL (-1)

/** One menu item (the application builds these; the layout is ABI:
 * 20 bytes, fields at offsets 0, 4, 8, 12, 16). */
typedef struct MenuItem {
    int32_t stringId;  /**< id of the text, resolved by getStringById */
    uint16_t line;     /**< display line of the item (0 = top) */
    int32_t align;     /**< ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT; right-aligned
                            items are also widened with spaces (see dispMenu) */
    uint32_t extra;    /**< the caller's; the menu never reads or writes it */
    int32_t highlight; /**< 1 highlighted, 0 normal; the low 8 bits reach displayText */
} MenuItem;

/** A menu. hasTitle 1 makes item 0 a title: drawn, never highlighted by the
 * menu, never selectable; any other value makes every item selectable.
 * itemCount counts the title too. timeoutSec 0 waits without limit. */
typedef struct MenuRecord {
    int32_t hasTitle;    /**< 1: item 0 is a title */
    MenuItem *items;     /**< the items, title included */
    int32_t itemCount;   /**< the number of items, title included */
    uint16_t timeoutSec; /**< seconds without a move before -41; 0 waits without limit */
} MenuRecord;

/** Shows the menu and returns the entry chosen.
 *
 * An entry is chosen with KEY_ENTER or with a key whose code is
 * 0x31 to 0x30 + N (the digits "1" to "9"; on a menu of more than nine
 * entries the codes that follow "9" pick 10 and up).
 *
 * The first selectable entry starts highlighted. KEY_DOWN / KEY_UP move the
 * highlight (wrapping over the selectable entries), redraw the whole screen
 * and restart the time-out; no other key restarts it. A digit key returns
 * without moving the highlight. The menu writes the highlight fields of the
 * selectable entries (1 on the current one, 0 when it moves on) and leaves
 * the last current one at 1; it never writes the title's field. Each draw
 * clears the screen and draws every item, the title included; every
 * right-aligned item is padded with spaces to the length of the longest
 * right-aligned text. Polls isKeyPressed without pausing; uses timer slot 0
 * and logs every key (`key code=%02X`) and every digit pick (`key:%x`).
 *
 * Choices of this implementation:
 * - An item's text is drawn from a 20-byte line buffer: a text longer than
 *   19 characters is cut to 19, and widening never goes past 19.
 * - A null record, a null item array or a menu without a selectable entry
 *   (itemCount not above the title count) returns -40 at once, drawing
 *   nothing.
 * - Without the host's isKeyPressed or popKey (no InitSystem, or a null
 *   entry) it returns -40 at once, drawing nothing, instead of waiting on a
 *   keypad that cannot answer. A missing getStringById draws "".
 * - Key codes count by their low 8 bits.
 *
 * @param menu the menu; the highlight fields of its items are written.
 * @return the number 1..N of the entry chosen (counted over the selectable
 *         entries); -40 (TERMSDK_MENU_CANCEL) on KEY_CANCEL; -41
 *         (TERMSDK_MENU_TIMEOUT) when timeoutSec seconds passed since the
 *         menu was last drawn.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL dispMenu(MenuRecord *menu);

/** Shows a message and waits for Enter or Cancel.
 *
 * Clears the screen, draws title (centred, line 0), tips (left, line 2; also
 * logged as `tips=%s`), leftLabel (left, line 6) and rightLabel (right,
 * line 6), each only when not null, then waits timeoutSec seconds for a key,
 * looking every 100 ms. Any key but KEY_ENTER and KEY_CANCEL starts the
 * full wait again. Uses timer slot 8 (seconds x 1000 in unsigned 32-bit
 * arithmetic; as with every timer, a product of 2^31 ms or more reads as
 * expired at once).
 *
 * Choices of this implementation:
 * Without the host's isKeyPressed or popKey it returns 0 at once, drawing
 * nothing.
 * @param title the title, or NULL.
 * @param tips the message, or NULL.
 * @param leftLabel the left label of line 6, or NULL.
 * @param rightLabel the right label of line 6, or NULL.
 * @param timeoutSec the wait in seconds; 0 (or below) returns 0 after
 *        drawing, without reading a key.
 * @return 1 for KEY_ENTER, 0 for KEY_CANCEL or when the time ran out.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL ShowMessageBox(const char *title, const char *tips, const char *leftLabel,
                                                const char *rightLabel, int32_t timeoutSec);

/** A numbered list of string ids shown perPage rows at a time.
 *
 * Each page clears the
 * screen, draws the title getStringById(titleId) centred and highlighted on
 * line 0 (none when titleId < 0) and the page's entries as rows `%d.%s`
 * (row number 1..perPage, entry text) left-aligned on lines 1..perPage.
 * KEY_ENTER, KEY_PAGE and KEY_DOWN go to the next page (after the last page,
 * page 0); KEY_UP to the previous one (before page 0, the last page). A
 * digit key d from "1" to "9" on page p returns p * perPage + d, the
 * position counted from 1 of the entry on row d, unchecked against the list:
 * a digit beyond the rows shown returns a number that names no shown entry,
 * and the caller checks it. KEY_CANCEL logs "**************cancel return !!!"
 * and returns -1. Every other code, "0" and the 0 of
 * "no key" included, is skipped. popKey is called continuously without
 * isKeyPressed; there is no time-out.
 *
 * Choices of this implementation:
 * - A row is formatted into 50 bytes: a row longer than 49 characters
 *   (number and dot included) is cut to 49.
 * - perPage below 1 or a null itemIds returns -1 at once, drawing nothing.
 * - A negative entryCount is treated as 0: an empty list of one page, on
 *   which the paging keys stay on page 0.
 * - Without the host's popKey it returns -1 at once, drawing nothing. A
 *   missing getStringById draws "".
 * - Key codes count by their low 8 bits.
 *
 * @param titleId the title's string id; below 0 for no title.
 * @param itemIds the entries' string ids, entryCount of them.
 * @param entryCount the number of entries.
 * @param perPage the rows per page.
 * @return the position (from 1) of the entry picked by a digit key, or -1
 *         (TERMSDK_LIST_CANCEL) on KEY_CANCEL.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL DispMultiPage(int32_t titleId, const int32_t *itemIds, int8_t entryCount,
                                               int8_t perPage);

/** As DispMultiPage over texts: entry i is the zero-terminated text in the
 * i-th 50-byte slot of strSet. For every row drawn it logs `i=%d`,
 * `strSet[%d]:%s`, `buf:%s` and `i=%d` again. A slot without a zero within
 * its 50 bytes is read as its 50 bytes, never beyond.
 * @param titleId the title's string id; below 0 for no title.
 * @param strSet entryCount slots of 50 bytes; NULL returns -1 at once.
 * @param entryCount the number of entries.
 * @param perPage the rows per page.
 * @return as DispMultiPage.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL DispMultiPageStr(int32_t titleId, const char (*strSet)[50], int8_t entryCount,
                                                  int8_t perPage);
/** @} */

/* ======================================================================
 * Keypad input editors
 * ====================================================================== */
/** @defgroup editors Keypad input editors
 * @brief Line editors for text, password, numeric, amount and IP input,
 *        number entry and the echo editors.
 *
 * Common rules of the four editors.
 *
 * Only the low 8 bits of minLen and maxLen count. KEY_ENTER is accepted
 * once the text holds at least minLen characters; a digit is taken while it
 * holds fewer than maxLen (so with minLen above maxLen only KEY_CANCEL or the
 * time-out ends the entry). The caller's text buffer holds at least
 * maxLen + 1 bytes; no editor reads or writes beyond them.
 *
 * timeOut is in seconds and bounds the whole entry (keys do not restart
 * it); 0 or below waits without limit. It runs in timer slot 0 (overwriting
 * whatever the application started there) as timeOut * 1000 ms computed in
 * 32-bit unsigned arithmetic, so from 2147484 s on the product reads as a
 * negative duration and the entry times out at once.
 *
 * The editors need the host's isKeyPressed and popKey. When either is
 * missing (InitSystem not called, or a null entry) they return
 * TERMSDK_E_INPUT_CANCEL at once, without drawing, starting the timer or
 * touching the buffer, instead of waiting on a keypad that cannot answer.
 *
 * KEY_ALPHA cycles the last character through the letter group of the digit
 * key most recently taken in the call: "0", "1.,", "2ABCabc", "3DEFdef",
 * "4GHIghi", "5JKLjkl", "6MNOmno", "7PQRSpqrs", "8TUVtuv", "9WXYZwxyz".
 * KEY_CLEAR empties the text, KEY_BACKSPACE removes its last character;
 * neither resets the letter group.
 * @{ */

/** @name Editor results
 * Results of InputText, InputNumber, InputEchoText and InputEchoTextEX.
 * @{ */
#define TERMSDK_E_INPUT_PARAM     (-100)            /**< display function or buffer missing, or unknown inputType */
#define TERMSDK_E_INPUT_TIMEOUT   TERMSDK_E_TIMEOUT /**< -110: the whole entry took longer than timeOut */
#define TERMSDK_E_INPUT_CANCEL    (-111)            /**< KEY_CANCEL, or no keypad installed */
#define TERMSDK_E_INPUT_NO_MEMORY (-112)            /**< a working buffer could not be allocated */
/** @} */

/** @name Input types
 * inputType of InputText.
 * @{ */
#define INPUT_TEXT     0 /**< digits, letters through KEY_ALPHA */
#define INPUT_PASSWORD 1 /**< digits, drawn as stars */
#define INPUT_NUMERIC  2 /**< digits */
#define INPUT_AMOUNT   3 /**< digits, drawn as an amount with two decimals */
#define INPUT_IP       4 /**< digits, "1" then KEY_ALPHA twice gives "." */
/** @} */

/** One line of keypad input on display line cursorLine, drawn after every
 * key as displayFn(text, cursorLine, ALIGN_RIGHT, 1, 0) (pass dispString to
 * draw through the host). Nothing is drawn before the first key: an
 * application that wants the empty entry shown ("0.00" for an amount) draws
 * it on cursorLine itself before the call. minLen and maxLen count
 * characters (digits, for the digit-only types).
 *
 * - INPUT_TEXT: the first maxLen + 1 bytes are zeroed first. KEY_ALPHA writes
 *   the group's character at the current position and then advances, so
 *   after "2" the presses give 2, A, B, C, a, b, c, 2, A ...
 * - INPUT_PASSWORD: contentOut receives the digits; only a row of as many
 *   stars is drawn (a working echo buffer, wiped and released on return).
 * - INPUT_NUMERIC: the first maxLen + 1 bytes are zeroed first.
 * - INPUT_AMOUNT: contentOut keeps the bare digits, in minor units ("1250"
 *   for 12.50; "0" is ignored while the text is empty); the drawn form has
 *   two decimals: "0.00", "0.01", "0.12",
 *   "1.23", "12.34". The drawn form lives in 14 bytes: with more than 12
 *   digits (maxLen above 12) it is cut to its first 13 characters, so the
 *   leading digits stay visible; the digits themselves are all kept.
 * - INPUT_IP: KEY_ALPHA acts only while the last character is "1": "1" then
 *   two presses gives ".".
 *
 * INPUT_PASSWORD, INPUT_AMOUNT and INPUT_IP do not clear the buffer and
 * continue after the text already in it: the caller normally hands them
 * zeros. A buffer that is not zero-filled is taken as its text up to the
 * first zero within the first maxLen bytes; when those bytes hold no zero,
 * the text is those maxLen bytes and byte maxLen is set to zero.
 *
 * @param displayFn the display function (dispString draws through the host).
 * @param contentOut the text buffer, at least maxLen + 1 bytes; after 0 it
 *        holds exactly the characters entered, after -110 and -111 the
 *        partial text.
 * @param inputType INPUT_TEXT, INPUT_PASSWORD, INPUT_NUMERIC, INPUT_AMOUNT
 *        or INPUT_IP.
 * @param minLen the fewest characters KEY_ENTER accepts (low 8 bits).
 * @param maxLen the most characters taken (low 8 bits).
 * @param cursorLine the display line of the entry.
 * @param timeOut seconds for the whole entry; 0 or below waits without limit.
 * @return 0 (KEY_ENTER with enough characters), TERMSDK_E_INPUT_PARAM (-100)
 *         for a null displayFn or contentOut or an inputType outside 0 to 4,
 *         TERMSDK_E_INPUT_TIMEOUT (-110), TERMSDK_E_INPUT_CANCEL (-111) or
 *         TERMSDK_E_INPUT_NO_MEMORY (-112, no echo buffer).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL InputText(DisplayStringFn displayFn, char *contentOut, int32_t inputType,
                                           int32_t minLen, int32_t maxLen, int32_t cursorLine, int32_t timeOut);

/** Reads up to maxLen digits and stores their decimal value on KEY_ENTER.
 * The digits are kept in a working buffer of
 * maxLen + 1 bytes, wiped and released on every return. The entry is drawn
 * as displayFn(digits, cursorLine, ALIGN_RIGHT, 1, 0) on every pass of the
 * wait loop, and again after each key.
 *
 * @param displayFn the display function (dispString draws through the host).
 * @param valueOut receives the value (0 for no digit; a value above
 *        INT32_MAX is stored as INT32_MAX, 2147483647); written only on 0.
 * @param minLen the fewest digits KEY_ENTER accepts (low 8 bits).
 * @param maxLen the most digits taken (low 8 bits).
 * @param cursorLine the display line of the entry.
 * @param timeOut seconds for the whole entry; 0 or below waits without limit.
 * @return 0, -100 (null displayFn or valueOut), -110, -111 or -112 (no
 *         working buffer).
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL InputNumber(DisplayStringFn displayFn, int32_t *valueOut, int32_t minLen,
                                             int32_t maxLen, int32_t cursorLine, int32_t timeOut);

/** Edits the text already in contentOut (possibly empty): digits are
 * appended after it, KEY_ALPHA cycles the last character, which it may do
 * only once a digit has been taken in this call. Cycling advances first and
 * then writes, so after "2" the presses give A, B, C, a, b, c, 2, A ...
 * The text is drawn centred at the start, displayFn(text, cursorLine,
 * ALIGN_CENTER, 1, 0), and again after each key.
 *
 * contentOut is not cleared. Its text is taken up to the first zero within
 * the first maxLen bytes; when those bytes hold no zero, the text is those
 * maxLen bytes and byte maxLen is set to zero before the first draw.
 *
 * @param displayFn the display function (dispString draws through the host).
 * @param contentOut the text to edit, at least maxLen + 1 bytes; after -110
 *        and -111 it holds the partly edited text.
 * @param minLen the fewest characters KEY_ENTER accepts (low 8 bits).
 * @param maxLen the most characters taken (low 8 bits).
 * @param cursorLine the display line of the entry.
 * @param timeOut seconds for the whole entry; 0 or below waits without limit.
 * @return 0, -100 (null displayFn or contentOut), -110 or -111.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL InputEchoText(DisplayStringFn displayFn, char *contentOut, int32_t minLen,
                                               int32_t maxLen, int32_t cursorLine, int32_t timeOut);

/** InputEchoText for texts that may outgrow one 16-character line. The first
 * draw is the same centred one; after each key the entry is drawn
 * right-aligned: a text of up to 16 characters whole on cursorLine; a
 * longer one from its 17th character on cursorLine, with its first 16
 * characters on cursorLine - 1. The upper line is drawn once per call, the
 * first time the text grows beyond 16 characters, and is left as it was
 * from then on (also after KEY_CLEAR or KEY_BACKSPACE).
 *
 * @param displayFn the display function (dispString draws through the host).
 * @param contentOut the text to edit, at least maxLen + 1 bytes.
 * @param minLen the fewest characters KEY_ENTER accepts (low 8 bits).
 * @param maxLen the most characters taken (low 8 bits).
 * @param cursorLine the display line of the entry's end; with 0 or below
 *        there is no line above: a long text is drawn only from its 17th
 *        character, on cursorLine.
 * @param timeOut seconds for the whole entry; 0 or below waits without limit.
 * @return as InputEchoText.
 * @thread_ui
 * @init_host */
TERMSDK_API int32_t TERMSDK_CALL InputEchoTextEX(DisplayStringFn displayFn, char *contentOut, int32_t minLen,
                                                 int32_t maxLen, int32_t cursorLine, int32_t timeOut);
/** @} */

/* ======================================================================
 * Files
 * ====================================================================== */
/** @defgroup files Files
 * @brief Application files behind small integer handles.
 *
 * Files are the host's ordinary files; a path is used as given, so a
 * relative path is relative to the process's current directory. An open
 * file is a handle 0 to 255, a slot of one process-wide table of 256 slots
 * that the key store shares. Opening takes the lowest free slot, so a
 * closed handle's number comes back at the next open. The functions may be
 * called from any thread; one handle is used by one thread at a time.
 * Nothing is closed at unload.
 *
 * A handle outside 0 to 255, or one whose slot is free (never opened or
 * already closed), never reaches a stream: reads and writes give 0, seeks
 * and positions -1, Zel_FileEof 0 and Zel_FileClose 0.
 * @{ */

/** @name Open modes
 * Open modes of Zel_FileOpen. All are binary (no line-end translation).
 * @{ */
#define TERMSDK_FILE_MODE_READ       0   /**< "rb": an existing file, read only */
#define TERMSDK_FILE_MODE_WRITE      1   /**< "wb": create or empty, write only */
#define TERMSDK_FILE_MODE_UPDATE     2   /**< "rb+": an existing file, read and write, contents kept */
#define TERMSDK_FILE_MODE_APPEND     4   /**< "ab+": read anywhere, every write appends; created when absent */
#define TERMSDK_FILE_MODE_CREATE     512 /**< "wb+": create or empty, read and write */
#define TERMSDK_FILE_MODE_CREATE_ALT 514 /**< the same as 512 */
/** @} */

/** @name Seek origins
 * origin of Zel_FileSeek.
 * @{ */
#define TERMSDK_FILE_SEEK_START   0 /**< from the start of the file (also any value but 1 and 2) */
#define TERMSDK_FILE_SEEK_CURRENT 1 /**< from the current position */
#define TERMSDK_FILE_SEEK_END     2 /**< from the end of the file */
/** @} */

/** @name File results
 * @{ */
/** Zel_FileSeek, Zel_FileCurrentPosiction and Zel_FileSize: the operation
 * failed, or the handle is invalid. */
#define TERMSDK_E_FILE (-1)
/* Results of Zel_FileOpen. */
#define TERMSDK_E_FILE_NO_PATH (-200) /**< Zel_FileOpen: no path given */
#define TERMSDK_E_FILE_MODE    (-201) /**< Zel_FileOpen: not one of the modes above */
#define TERMSDK_E_FILE_OPEN    (-202) /**< Zel_FileOpen: the file could not be opened, or all 256 handles are in use */

/* Results of Zel_FileTruncateEx (-102 is not used). */
#define TERMSDK_E_FILE_CUT_OPEN \
    (-100) /**< Zel_FileTruncateEx: no path, file absent, not writable or not a regular file, or all 256 handles in use; nothing touched */
#define TERMSDK_E_FILE_CUT_RANGE \
    (-101) /**< Zel_FileTruncateEx: negative offset or count, or a range past the end; file untouched */
#define TERMSDK_E_FILE_CUT_SEEK \
    (-103) /**< Zel_FileTruncateEx: seek to the write position failed; partly moved, not shortened */
#define TERMSDK_E_FILE_CUT_WRITE (-104) /**< Zel_FileTruncateEx: a chunk was moved short; partly moved, not shortened */
#define TERMSDK_E_FILE_CUT_SKIP \
    (-105) /**< Zel_FileTruncateEx: seek forward over the range failed; partly moved, not shortened */
/** @} */

/** Opens a file. Checked in this order: no path -200;
 * all 256 handles in use -202 (nothing is opened or created); an unknown
 * mode, 3 included, -201; the file cannot be opened -202. A failure leaves
 * every slot as it was.
 * @param path the file's path.
 * @param mode one of the TERMSDK_FILE_MODE_* modes.
 * @return the handle (the lowest free slot, 0 to 255), or -200
 *         (TERMSDK_E_FILE_NO_PATH), -201 (TERMSDK_E_FILE_MODE) or -202
 *         (TERMSDK_E_FILE_OPEN).
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileOpen(const char *path, int32_t mode);

/** Moves the handle's position (a move past the end succeeds).
 * @param handle an open handle.
 * @param offset the distance in bytes.
 * @param origin TERMSDK_FILE_SEEK_CURRENT (1) from the current position,
 *        TERMSDK_FILE_SEEK_END (2) from the end, any other value from the
 *        start.
 * @return the offset argument itself on success (not the new position),
 *         -1 (TERMSDK_E_FILE) when the move fails (a position before the
 *         start) or for an invalid handle.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileSeek(int32_t handle, int32_t offset, int32_t origin);

/** Reads up to length bytes into buffer. A read right after a write on the
 * same handle is handled (the stream is flushed first).
 * @param handle an open handle.
 * @param buffer receives up to `length` bytes.
 * @param length the most bytes to read.
 * @return the count read, 0 to length (short at the end of the file or on
 *         an error). A length of 0 or below, a null buffer or an invalid
 *         handle reads nothing and returns 0.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileRead(int32_t handle, void *buffer, int32_t length);

/** Writes up to length bytes from data at the handle's position (at the end
 * in append mode). The data is handed to the system before the call
 * returns, and the count is the number of this call's bytes that reached
 * it: a full disk or a file size limit gives a short count (0 when nothing
 * fitted).
 * @param handle an open handle.
 * @param data `length` bytes to write.
 * @param length the number of bytes.
 * @return the count written, 0 to length. A length of 0 or below, null data
 *         or an invalid handle writes nothing and returns 0.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileWrite(int32_t handle, const void *data, int32_t length);

/** Whether a read has tried to go past the end of the file (reading exactly
 * the last byte is not enough); a seek clears it.
 * @param handle an open handle.
 * @return 1 at the end, else 0; 0 for an invalid handle.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileEof(int32_t handle);

/** The handle's position from the start of the file.
 * @param handle an open handle.
 * @return the position; -1 (TERMSDK_E_FILE) on failure, for a position
 *         beyond 2^31 - 1 or for an invalid handle.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileCurrentPosiction(int32_t handle);

/** Closes the handle's file and frees its slot; an invalid or already closed
 * handle is left alone.
 * @param handle an open handle.
 * @return 0, always.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileClose(int32_t handle);

/** The length in bytes of a file, taken by opening it for reading
 * and writing and closing it again.
 * @param path the file's path.
 * @return the length; -1 (TERMSDK_E_FILE) when it cannot be opened that way
 *         (absent, a directory, read-only, locked, no path) or when the
 *         length does not fit in 31 bits.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileSize(const char *path);

/** Whether a file or directory exists (no access right is tested).
 * @param path the path.
 * @return 1 when path names an existing file or directory, else 0 (no path
 *         included).
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileExist(const char *path);

/** Deletes a file; a directory is never removed.
 * @param path the file's path.
 * @return 0, always, whether or not a file was removed.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileRemove(const char *path);

/** Sets the length of an existing file, cutting off what
 * lies beyond or extending it with zero bytes. A missing file is
 * not created, and a negative size or no path leaves everything untouched.
 * @param path the file's path.
 * @param size the new length in bytes.
 * @return 0, always.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileTruncate(const char *path, int32_t size);

/** Removes the count bytes that begin at offset from a file and
 * moves everything after them down by count, 256 bytes per pass, borrowing
 * the lowest free handle for the length of the call; the file is then cut
 * count bytes shorter. Count 0 leaves the file as it was; a
 * range that ends exactly at the end of the file cuts the tail off. When
 * the move fails part-way the file is partly moved but keeps its
 * length, so every byte outside the range is still in it. The handle is
 * free again on every return.
 * @param path the file's path.
 * @param offset the first byte to remove.
 * @param count the number of bytes to remove.
 * @return 0 on success, or a TERMSDK_E_FILE_CUT_* code: -100 no path, the
 *         file cannot be opened for update (it is not created), the path
 *         names no regular file (a device or a FIFO is refused before it is
 *         opened; a symbolic link to a regular file is cut like the file) or
 *         all 256 handles are in use; -101 a negative offset or count, or
 *         offset + count beyond the end of the file, with the file
 *         untouched; -103, -104 (also a read error while moving) or -105
 *         when the move failed part-way.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_FileTruncateEx(const char *path, int32_t offset, int32_t count);
/** @} */

/* ======================================================================
 * Key store, key injection, PIN blocks, MACs and data encryption
 * ====================================================================== */
/** @defgroup pinpad PIN pad: key store, key injection, PIN blocks, MACs, data encryption
 * @brief The PIN-pad keys in their files and the cryptography over them.
 *
 * The PIN pad keeps its keys in four files of the current directory:
 * "tmk.dat" (terminal master keys), "pinwk.dat", "macwk.dat" and
 * "deswk.dat" (PIN, MAC and data-encryption working keys). Each file is a
 * plain sequence of 26-byte records (24 key bytes, the key length, the index
 * byte), keys in clear, as tools that read these files expect. On POSIX a
 * file that the library creates is readable and writable by its owner only
 * (0600); on Windows it takes the access of its directory, so the key files
 * belong in a directory of the user's. An existing file keeps its records
 * and its permissions. Every call
 * opens, searches and closes the file within the call and borrows one slot
 * of the file-handle table for it. Of every key index and master key index
 * only the low byte is kept and compared (257 names the same key as 1).
 * A store that fails (a full disk, a file size limit) leaves the file its
 * whole records: a record written part-way is cut off again. A store into a
 * file that ends in a fragment (bytes after its last whole record, left by
 * an older failure) cuts the fragment off and then stores.
 * A store holds an exclusive lock on its key file from its search to its
 * write, a lookup a shared one (flock on POSIX, LockFileEx on Windows), so
 * processes that share a directory of key files lose no key. A call that
 * cannot have the lock within 2 s fails with its own code: -2002 for a
 * master key store, -2005 or -2004 for a working key, -2008 or -2009 for a
 * PIN block, MAC or data encryption. A key file that is not a regular file
 * (a FIFO, a device; a symbolic link to a regular file is fine) is one that
 * cannot be opened: the calls fail with their codes at once, and nothing is
 * created or written in its place.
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
 * The "msg" trace of Zel_PciGenMac (like the socket's traces) logs the
 * data the application passes, in hexadecimal: a message to be MACed is
 * one that goes out as it is, so cardholder data in it must already be
 * enciphered. The "msg" trace of Zel_PciDes has the same shape but shows
 * every hex digit as '*' ("msg" and two '*' per byte): the clear data it
 * enciphers, card data as a rule, never reaches the log.
 *
 * Every call but Zel_PciGenPinBlockEx may be made from any thread and needs
 * no InitSystem; Zel_PciGenPinBlockEx reads the PIN through the host.
 * @{ */

/** @name PIN-pad results
 * @{ */
#define TERMSDK_E_PCI_TMK_NOT_STORED (-2002) /**< the master key was not stored */
#define TERMSDK_E_PCI_WK_NOT_STORED  (-2004) /**< the working key was not stored */
#define TERMSDK_E_PCI_NO_TMK         (-2005) /**< no master key of that index in "tmk.dat" */
#define TERMSDK_E_PCI_PIN_CANCELLED  (-2006) /**< PIN entry cancelled or timed out */
#define TERMSDK_E_PCI_PIN_EMPTY      (-2007) /**< Enter pressed with no digit */
#define TERMSDK_E_PCI_NO_PIN_KEY     (-2008) /**< no usable PIN working key of that index */
#define TERMSDK_E_PCI_NO_KEY         (-2009) /**< no usable MAC or data-encryption key of that index */
#define TERMSDK_E_PCI_DES_LENGTH     (-2010) /**< Zel_PciDes: data length not a positive multiple of 8 */
/** Zel_PciGenPinBlockEx and Zel_PciGenMac: an argument was null or refused
 * (each call says which). */
#define TERMSDK_E_PCI_ARGUMENT (-1)
/** @} */

/** @name PIN lengths
 * The PIN lengths of PIN entry.
 * @{ */
#define TERMSDK_PIN_MIN_DIGITS 4  /**< the fewest digits a PIN entry accepts */
#define TERMSDK_PIN_MAX_DIGITS 12 /**< the most digits a PIN entry takes */
/** @} */

/** Stores a terminal master key in clear under the low byte of keyIndex in
 * "tmk.dat", replacing the record of that index in place (or adding one at
 * the end). When the key could not be stored the key store's code is
 * logged (`append tmk failed:%d`).
 *
 * Choices of this implementation:
 * keyLength must be 0, 8, 16 or 24 (a record holds at most 24 bytes and the
 * cipher takes only these lengths); any other length, or a null key with a
 * length above 0, returns -2002 at once and touches no file. A length of 0 is
 * stored as a record of length 0, which no lookup ever returns.
 * @param keyIndex the master key index (low byte).
 * @param key the clear key, keyLength bytes.
 * @param keyLength 0, 8, 16 or 24.
 * @return 0, or -2002 (TERMSDK_E_PCI_TMK_NOT_STORED) when the key could not
 *         be stored.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectTmk(int32_t keyIndex, const uint8_t *key, int32_t keyLength);

/** Deciphers a PIN working key enciphered (ECB) under the master key of
 * tmkIndex and stores it in clear under keyIndex in "pinwk.dat".
 *
 * The same rules hold for Zel_PciInjectMacWk ("macwk.dat") and
 * Zel_PciInjectDesWk ("deswk.dat"): the stored key keeps working when its
 * master key is later replaced.
 *
 * Choices of this implementation:
 * The enciphered length must be 0, 8, 16 or 24; any other length, or a null
 * key with a length above 0, returns -2004 at once and touches no file. A
 * length of 0 (after the master key was found) stores a record of length 0,
 * which no lookup ever returns. When the master key record cannot decipher
 * the key (its length is not 8, 16 or 24), -2004 is returned and nothing is
 * stored.
 * @param keyIndex the working key index (low byte).
 * @param encryptedKey the key enciphered under the master key.
 * @param encryptedLength 0, 8, 16 or 24.
 * @param tmkIndex the master key index (low byte).
 * @return 0, -2005 (TERMSDK_E_PCI_NO_TMK) when no master key of that index
 *         can be read (no key file is written then), or -2004
 *         (TERMSDK_E_PCI_WK_NOT_STORED) when the working key was not stored.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectPinWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex);
/** As Zel_PciInjectPinWk for a MAC working key, stored in "macwk.dat".
 * @param keyIndex the working key index (low byte).
 * @param encryptedKey the key enciphered under the master key.
 * @param encryptedLength 0, 8, 16 or 24.
 * @param tmkIndex the master key index (low byte).
 * @return 0, -2005 (TERMSDK_E_PCI_NO_TMK) or -2004
 *         (TERMSDK_E_PCI_WK_NOT_STORED), as Zel_PciInjectPinWk.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectMacWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex);
/** As Zel_PciInjectPinWk for a data-encryption working key, stored in
 * "deswk.dat".
 * @param keyIndex the working key index (low byte).
 * @param encryptedKey the key enciphered under the master key.
 * @param encryptedLength 0, 8, 16 or 24.
 * @param tmkIndex the master key index (low byte).
 * @return 0, -2005 (TERMSDK_E_PCI_NO_TMK) or -2004
 *         (TERMSDK_E_PCI_WK_NOT_STORED), as Zel_PciInjectPinWk.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciInjectDesWk(int32_t keyIndex, const uint8_t *encryptedKey,
                                                    int32_t encryptedLength, int32_t tmkIndex);

/** The application's PIN entry for Zel_PciGenPinBlock: it receives a
 * zero-filled buffer of 22 bytes, the minimum (4) and maximum (12) number of
 * digits and the time-out the application passed, and leaves the PIN there
 * as a zero-terminated string of digits. 0 means the PIN is in the buffer;
 * any other result ends the call with that result. */
typedef int32_t(TERMSDK_CALL *PinEntryFn)(char *pinBuffer, int32_t minDigits, int32_t maxDigits, int32_t timeout);
/** Called once before the library's PIN entry reads the first key; its result
 * is ignored. */
typedef int32_t(TERMSDK_CALL *PinPromptFn)(void);
/** Called with the number of digits held after every pass of the library's
 * PIN entry that does not end it (about every 10 ms, key or no key); its
 * result is ignored. */
typedef int32_t(TERMSDK_CALL *PinEchoFn)(int32_t digitCount);

/** Builds an ISO 9564-1 format 0 PIN block from the PIN that the callback
 * enters and the PAN, enciphers it under the PIN working key of the low byte
 * of keyIndex ("pinwk.dat") and writes it to pinBlock.
 *
 * The PAN field is taken from the PAN's digits before its last (check)
 * digit: the 12 rightmost of them, zero-filled on the left when there are
 * fewer. A null or empty PAN leaves the PIN field as the block.
 *
 * Choices of this implementation:
 * A PIN of more than 12 characters, or one with a character that is not a
 * decimal digit, is refused with -1; a PIN of 0 to 3 digits is accepted (the
 * PIN field carries its length). A PAN with a character that is not a decimal
 * digit, or longer than 256 characters, is refused with -1. On every failure
 * nothing is written to pinBlock or *pinBlockLength.
 *
 * The byte form logs the PAN field (`!!!!!panblock` and 16 hex characters:
 * its two zero bytes as "0000", then 9 '*' and the field's last three
 * digits, which are the three PAN digits before the check digit, so no more
 * than the PAN's last four show; eight zero bytes when no PAN is given),
 * and the enciphered block (`enchiper pinblock`).
 * @param pinBlock receives, for hexForm 0, the 8 enciphered bytes; else the
 *        first 4 enciphered bytes as 8 upper-case hex characters and a zero
 *        (9 bytes written).
 * @param pinBlockLength when not null, set to 8 on success.
 * @param keyIndex the PIN working key index (low byte).
 * @param pan the card number as decimal digits, or NULL.
 * @param pinEntry the application's PIN entry.
 * @param hexForm 0 for the byte form, any other value for the hex form.
 * @param timeout passed to pinEntry as it is.
 * @return 0; -1 (TERMSDK_E_PCI_ARGUMENT) when pinBlock is null, the callback
 *         is null, or the PIN or PAN is refused; -2008
 *         (TERMSDK_E_PCI_NO_PIN_KEY) when no PIN key of that index can be
 *         read or the stored key's length cannot be used;
 *         or the callback's own non-zero result (then no key is looked up).
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenPinBlock(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex,
                                                    const char *pan, PinEntryFn pinEntry, int32_t hexForm,
                                                    int32_t timeout);

/** As Zel_PciGenPinBlock, with the library's own PIN entry over the host
 * keypad: the prompt callback is called once, then keys are popped about
 * every 10 ms while timer slot 2 runs for timeoutSeconds * 1000 ms (an
 * application timer in slot 2 is lost to it). Digits are taken up to 12
 * (more are ignored), KEY_BACKSPACE removes the last digit, KEY_CLEAR all
 * of them, KEY_ENTER with 4 to 12 digits completes the PIN (with 1 to 3 it
 * is ignored).
 *
 * Without the host's popKey (no InitSystem, or a null entry) no key can
 * arrive: the call waits out the whole time-out and returns -2006.
 *
 * Choices of this implementation:
 * A null prompt or echo callback is simply not called.
 * @param pinBlock receives the block as for Zel_PciGenPinBlock.
 * @param pinBlockLength when not null, set to 8 on success.
 * @param keyIndex the PIN working key index (low byte).
 * @param pan the card number as decimal digits, or NULL.
 * @param prompt called once before the first key, or NULL.
 * @param echo called with the digit count after every pass, or NULL.
 * @param hexForm 0 for the byte form, any other value for the hex form.
 * @param timeoutSeconds the time for the whole entry; 0 (or a negative
 *        value) allows exactly one pass.
 * @return 0, -1 (TERMSDK_E_PCI_ARGUMENT: pinBlock null, PAN refused), -2006
 *         (TERMSDK_E_PCI_PIN_CANCELLED) on KEY_CANCEL or time-out, -2007
 *         (TERMSDK_E_PCI_PIN_EMPTY) on KEY_ENTER with no digit, -2008 when
 *         no PIN key of that index can be read (found only after the PIN was
 *         entered).
 * @thread_ui
 * @par InitSystem
 * Needed: the PIN is read through the host's keypad. */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenPinBlockEx(uint8_t *pinBlock, int32_t *pinBlockLength, int32_t keyIndex,
                                                      const char *pan, PinPromptFn prompt, PinEchoFn echo,
                                                      int32_t hexForm, int32_t timeoutSeconds);

/** MAC of a message under the MAC working key of the low byte of keyIndex
 * ("macwk.dat", as injected with Zel_PciInjectMacWk).
 *
 * The message is cut into 8-byte blocks, the last one
 * zero-padded (a length of 0 or below is the empty message); X is the XOR of
 * all blocks (zero for the empty message).
 * - type 0: X deciphered under the key, 8 bytes;
 * - type 1: the first 4 bytes of X deciphered, as 8 hex characters and a
 *   zero (9 bytes); an empty message writes nothing, not even *macLength;
 * - type 2: ANSI X9.19 retail MAC (ISO/IEC 9797-1 algorithm 3, padding 1)
 *   under key bytes 0-7 and 8-15 (zero when the key has 8 bytes), 8 bytes;
 * - other: the two-step hex MAC under the key, 8 hex characters and a
 *   zero (9 bytes).
 *
 * Choices of this implementation:
 * A null mac or macLength, or a null message with a length above 0,
 * returns -1 and writes nothing.
 * @param mac receives 8 bytes for types 0 and 2 and 9 bytes for the others
 *        (a 9-byte buffer fits every type).
 * @param macLength set to 8, also for the hex forms (8 characters; the zero
 *        is not counted).
 * @param keyIndex the MAC working key index (low byte).
 * @param message the message, messageLength bytes.
 * @param messageLength the message's length in bytes.
 * @param macType 0, 1, 2 or another value, as above.
 * @return 0; -2009 (TERMSDK_E_PCI_NO_KEY) when no MAC key of that index can
 *         be read, or when types other than 2 meet a stored key whose length
 *         is not 8, 16 or 24 (nothing is written then); -1
 *         (TERMSDK_E_PCI_ARGUMENT) as above.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciGenMac(uint8_t *mac, int32_t *macLength, int32_t keyIndex,
                                               const uint8_t *message, int32_t messageLength, int32_t macType);

/** Enciphers dataLength bytes (ECB, block by block) under the data-encryption
 * working key of the low byte of keyIndex ("deswk.dat"). The "msg" trace
 * comes first and shows the data's length only (see above).
 * @param output receives dataLength bytes; it may be data itself.
 * @param keyIndex the data-encryption working key index (low byte).
 * @param data the clear data.
 * @param dataLength a positive multiple of 8.
 * @param last accepted for compatibility; it selects nothing (ECB carries no
 *        state between calls).
 * @return 0, -2009 (TERMSDK_E_PCI_NO_KEY) when no data key of that index can
 *         be read or its stored length cannot be used, or -2010
 *         (TERMSDK_E_PCI_DES_LENGTH) when dataLength is not a positive
 *         multiple of 8 or data or output is null; nothing is written then.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PciDes(uint8_t *output, int32_t keyIndex, const uint8_t *data, int32_t dataLength,
                                            int32_t last);
/** @} */

/* ======================================================================
 * Card readers: front, PC/SC
 * ====================================================================== */
/** @defgroup readers Card readers: front and PC/SC path
 * @brief The reader back end, the contact and contactless card calls, and
 *        the PC/SC path.
 *
 * Every call of this group and of the reader links is made by one thread at
 * a time (the caller serialises them); none needs InitSystem.
 *
 * Routing of the card calls by back end ("PC/SC" = the PC/SC path below,
 * "link" = the reader link's command; the link's result is the result):
 * @verbatim
                                 1 Kwt350      2 module      3 Xol        0, other
   Zel_ICCardReaderPowerup       0, no I/O     establish     establish    establish
   Zel_ICCardReaderIsCardInserted "C1"         presence      presence     presence
   Zel_ICCardReaderReset         "B0"          status        status       status
   Zel_ICCardReaderTranceiveData "B2"          transmit      transmit     transmit
   Zel_ICCardReaderPowerdown     "B1"          disconnect,0  disconnect,0 disconnect,0
   Zel_PICCardReaderPowerup      0, no I/O     0, no I/O     Xol power up establish
   Zel_PICCardReaderIsCardNearField "P0"       "@0"          Xol poll     presence
   Zel_PICCardReaderTransceiveData  "P2"       "@1"          Xol APDU     transmit
   Zel_PICCardReaderPowerdown    "P1"          "@3"          Xol power dn disconnect,0
   Zel_Beep                      "A0" module   "A0" module   Xol beep     "A0" module
   @endverbatim
 *
 * The PC/SC path:
 * - establish: keeps the context made earlier while the service still
 *   serves it; makes a new one only when there is none or it has gone
 *   invalid (the service stopped or restarted; the invalid one is released
 *   first). Repeated power-ups so never use up the service's clients. 0, or
 *   -1 when no context could be made.
 * - presence: releases the card handle of an earlier presence check
 *   (leaving the card as it is, so a card re-polled in the middle of a
 *   transaction is not reset), then connects shared to the reader name with
 *   T=0 or T=1. 1 when the card answered with T=0 or T=1 (that protocol's
 *   record is kept for transmits), 0 otherwise (no card, unknown or empty
 *   reader name, another protocol; the record is then left as it was).
 * - status: asks the card handle for its status; 0 or -1. The card is not
 *   reset.
 * - transmit: sends the APDU with the kept protocol record into a response
 *   buffer that must hold 256 bytes; *responseLength is set to the length
 *   the service left (never above 256) on success, and to 0 on failure (a
 *   failed transmit delivers no response). 0 or -1. A negative apduLength
 *   is refused with -1 before anything is sent, and *responseLength is then
 *   not touched.
 * - disconnect: disconnects the card handle, ejecting the card.
 *
 * Contact and contactless calls share one context, card handle and record.
 * Before any connect, status and transmit fail (-1). No pointer argument is
 * checked: responseLength must point to a variable.
 *
 * Choices of this implementation (the service restarts):
 * - presence: when the connect fails because the service lost the context
 *   (SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED or SCARD_E_INVALID_HANDLE:
 *   pcscd stopped or restarted), the context is released, a new one is
 *   made and the connect is tried once more. A card inserted after the
 *   restart is so seen by the next poll, without a new power-up. The
 *   results stay 0 and 1, never negative (a negative result would read as
 *   "card present" in `if (Zel_ICCardReaderIsCardInserted())`): while no
 *   new context can be made the answer is 0, and each later poll tries
 *   again. The service is not asked whether the context is valid before a
 *   poll (that would be a round trip every time). Before any power-up there
 *   is no context to renew, and presence gives 0 as before.
 * - transmit: a transmit that meets one of those codes fails (-1) and is
 *   never sent again: the card handle died with the service, and whether
 *   the card acted on the command (a GENERATE AC) is unknown. It marks the
 *   context lost; the next presence check or power-up makes a new one
 *   without asking the lost one first.
 * @{ */

/** The host's transmit function of a reader link: exchanges one request
 * frame with the device and leaves the reply in `reply`; 0 when the exchange
 * worked. Each link states how it passes its buffers. */
typedef int32_t(TERMSDK_CALL *ReaderTransmitFn)(uint8_t *request, int32_t requestLength, uint8_t *reply,
                                                int32_t *replyLength);

/** @name Reader back ends
 * Reader back ends (ReaderDeviceType). Any other value is stored as it is
 * and routed like PC/SC, except by Zel_Beep.
 * @{ */
#define READER_DEVICE_PCSC        0 /**< the PC/SC service */
#define READER_DEVICE_KWT350      1 /**< the Kwt350 reader link */
#define READER_DEVICE_PICC_MODULE 2 /**< the contactless module link (contact calls go to PC/SC) */
#define READER_DEVICE_XOL         3 /**< the Xol reader link (contact calls go to PC/SC) */
/** @} */

/** The reader name holds at most this many characters and a terminator. */
#define READER_NAME_SIZE 180

/** @name Reader results
 * Results of the card calls besides 0, the presence answers and the
 * devices' own status values, which they pass on.
 * @{ */
/** The operation failed or was refused (the PC/SC path, a refused command
 * or reply of a link, a link without a transmit function). */
#define TERMSDK_E_READER (-1)
/** The Kwt350 link has no transmit function installed. */
#define TERMSDK_E_READER_NO_LINK (-2)
/** @} */

/** Stores the low 8 bits of type as the back end.
 * @param type a READER_DEVICE_* value.
 * @thread_serial
 * @init_none */
TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDeviceType(int32_t type);
/** The stored back end.
 * @return the back end (0, READER_DEVICE_PCSC, at load).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderGetDeviceType(void);
/** Clears the whole reader name, then copies name into it.
 * @param name the PC/SC reader name; a name of 180 characters or more is
 *        cut to its first 179; NULL stores an empty name.
 * @thread_serial
 * @init_none */
TERMSDK_API void TERMSDK_CALL Zel_ICCardReaderSetDevice(const char *name);
/** The reader name buffer itself.
 * @return the library's buffer of READER_NAME_SIZE bytes (empty at load).
 * @thread_serial
 * @init_none */
TERMSDK_API char *TERMSDK_CALL Zel_ICCardReaderGetDevice(void);

/** @name Contact card calls
 * Contact card calls, routed as the table above says. Presence on the
 * PC/SC path and the Kwt350 card-present query give 1 for a card, 0 for
 * none.
 * @{ */
/** Powers the contact reader up.
 * @return 0 (Kwt350, no I/O); on the PC/SC path 0, or -1 when no context
 *         could be made.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerup(void);
/** Whether a contact card is in the reader. On the PC/SC path a context
 * that the service lost (it restarted) is replaced and the connect tried
 * once more (see "Choices of this implementation" above).
 * @return 1 for a card, 0 for none (PC/SC presence, Kwt350 "C1").
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderIsCardInserted(void);
/** Resets the card (Kwt350 "B0") or asks the PC/SC card handle for its
 * status (the card is not reset).
 * @return 0, or -1 (TERMSDK_E_READER); -2 (TERMSDK_E_READER_NO_LINK) on
 *         the Kwt350 link without a transmit function, or its failure code.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderReset(void);
/** Exchanges one APDU with the contact card. On the PC/SC path a transmit
 * that meets a lost service fails once, is not sent again and has the next
 * presence check make a new context (see above).
 * @param unused not read.
 * @param apdu the command APDU.
 * @param apduLength its length in bytes.
 * @param response receives the response: at least 256 bytes.
 * @param responseLength receives the response length (0 on failure); must
 *        point to a variable.
 * @return 0, or -1 (TERMSDK_E_READER); on the Kwt350 link -2 without a
 *         transmit function or its failure code.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderTranceiveData(int32_t unused, const uint8_t *apdu, int32_t apduLength,
                                                               uint8_t *response, int32_t *responseLength);
/** Powers the contact card down (Kwt350 "B1"; on the PC/SC path a
 * disconnect that ejects the card).
 * @return 0 on the PC/SC path whatever the disconnect returned; the link's
 *         result on the Kwt350 link.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_ICCardReaderPowerdown(void);
/** @} */

/** @name Contactless card calls
 * Contactless card calls, routed as the table above says. The links' polls
 * give 0 when a card answered; PC/SC presence gives 1 for a card.
 * @{ */
/** Powers the contactless reader up.
 * @return 0 (Kwt350 and module, no I/O); the Xol power-up's reply byte; on
 *         the PC/SC path 0, or -1 when no context could be made.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerup(void);
/** Polls for a contactless card.
 * @param cardInfo receives the card information from a link's poll: at
 *        least 256 bytes (filled by the module and Xol links only).
 * @param cardInfoLength receives its length.
 * @return the links: 0 when a card answered, else the link's result; PC/SC
 *         presence: 1 for a card, 0 for none.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderIsCardNearField(uint8_t *cardInfo, int32_t *cardInfoLength);
/** Exchanges one APDU with the contactless card. Writes three lines to the
 * log: "dataIn:" with the APDU, the back end's status and the response
 * length, and "receive data: " with the response. When the back end returns
 * without setting *responseLength, the trace shows length 0 and no bytes
 * and the caller's variable keeps its value; the trace shows at most 256
 * response bytes. Both hex lines keep their length but show cardholder data
 * as '*' per hex digit: the values of the BER-TLV objects 56, 57, 5A, 5F20,
 * 5F24, 9F0B, 9F1F, 9F20 and 9F6B at any depth (of a PAN, in 5A, 57 and
 * 9F6B, the last four digits stay shown), all data of a command that
 * carries a PIN, and all response data that does not parse whole as BER-TLV
 * (the status word stays shown); a response longer than the trace shows,
 * or from a back end that failed, is shown as '*' whole.
 *
 * Choices of this implementation: the commands that carry a PIN, whose data
 * (everything after Lc) is hidden in every trace that shows an APDU, are
 * VERIFY (INS 20, and 21 with BER-TLV data), CHANGE REFERENCE DATA (24 and
 * 25: the old and the new PIN) and RESET RETRY COUNTER (2C and 2D: the
 * unblocking code and the new PIN).
 * @param apdu the command APDU.
 * @param apduLength its length in bytes.
 * @param response receives the response: at least 256 bytes.
 * @param responseLength receives the response length.
 * @return 0, always: the caller reads the outcome from *responseLength and
 *         the response.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderTransceiveData(const uint8_t *apdu, int32_t apduLength,
                                                                 uint8_t *response, int32_t *responseLength);
/** Powers the contactless card down.
 * @return 0 on the PC/SC path whatever the disconnect returned; the link's
 *         result otherwise.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PICCardReaderPowerdown(void);
/** Beeps through the contactless module, or the Xol reader for type 3.
 * @return the module's result (-1 without its transmit function), or 0
 *         from the Xol beep (a transmit failure is returned unchanged).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_Beep(void);
/** @} */

/** @name The PC/SC path on its own
 * @{ */
/** Establishes the PC/SC context (see "establish" above).
 * @return 0, or -1 (TERMSDK_E_READER) when no context could be made.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL InitSmartCardDevice(void);
/** The reader names of the held context, each zero-terminated, the list
 * ending with an empty name, in a new buffer that belongs to the caller.
 * @return the list, to release with termsdk_free (free works too on Linux);
 *         NULL when the service fails (no context, no readers).
 * @thread_serial
 * @init_none */
TERMSDK_API char *TERMSDK_CALL ListSmartCardReaderList(void);
/** Status of the card handle (the card is not reset).
 * @return 0, or -1 (TERMSDK_E_READER).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL SmartCardReset(void);
/** Transmit as above.
 * @param apdu the command APDU.
 * @param apduLength its length in bytes.
 * @param response receives the response: at least 256 bytes.
 * @param responseLength set to the length the service left (0 on failure).
 * @return 0, or -1 (TERMSDK_E_READER).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL SmrtCardTramsit(const uint8_t *apdu, int32_t apduLength, uint8_t *response,
                                                 int32_t *responseLength);
/** Disconnects the card handle, ejecting the card.
 * @return the service's own result code (0 on success; an error such as
 *         0x80100003 comes back as that 32-bit pattern, a negative int).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL SmartCardDisconnect(void);
/** @} */
/** @} */

/* ======================================================================
 * Card readers: Kwt350, contactless module and Xol links
 * ====================================================================== */
/** @defgroup readerlinks Card readers: Kwt350, contactless module and Xol links
 * @brief The three framed reader links over the host's transmit functions.
 *
 * Every link treats a reply as untrusted device data: a length taken from a
 * reply that would reach past the link's buffer, or deliver more than 256
 * bytes (the size the caller's response and card-information buffers are
 * expected to have), is refused with -1 and nothing is copied.
 *
 * The calls of this group are made by one thread at a time, like the card
 * calls; none needs InitSystem.
 * @{ */

/** Installs fn as the Kwt350 reader's transmit function, replacing any
 * earlier one. The link frames each command as
 * `10 02 <length> 43 <command> 10 03 <XOR check>` in a 512-byte buffer and
 * calls `fn(buffer, frameLength, buffer, &length)` with length = frameLength;
 * fn leaves the reply at the start of the same buffer (the length it leaves
 * is not read) and returns 0, or a failure code that the operation returns
 * unchanged. Reply byte 4 'P' (0x50) accepts the command.
 *
 * Results: the card-present query ("C1") gives 1 for a card (reply byte 3
 * '1'), else 0, and 0 without a transmit function. The other operations
 * give 0 when accepted, -1 when refused, -2 without a transmit function; a
 * refused APDU sets the response length to 0.
 *
 * Choices of this implementation:
 * - Contact APDU ("B2"): the response is the reply's length field (bytes 2
 *   and 3, counting the 'P' and what follows) less one, from byte 5; a field
 *   of 0, or a response that with the 3-byte trailer would pass the
 *   512-byte buffer or exceeds 256 bytes, is refused (-1, length 0).
 * - Contactless APDU ("P2"): a response length (bytes 7 and 8) above 256 is
 *   refused the same way.
 * - An APDU that does not fit the 512-byte frame (above 502 bytes for the
 *   contact APDU, 500 for the contactless APDU), a negative length, or a
 *   null APDU or response buffer is refused with -1 (length 0) and nothing
 *   is sent.
 * @param fn the transmit function; NULL uninstalls it.
 * @thread_serial
 * @init_none */
TERMSDK_API void TERMSDK_CALL InitKwt350SmartCardReaderModule(ReaderTransmitFn fn);

/** Installs fn as the contactless module's transmit function, replacing any
 * earlier one. The module carries the beeper of every
 * device type but 3. Each command is framed as `02 <n> <data> 03 <XOR check>`
 * and sent as `fn(buffer, frameLength, buffer, &length)` with
 * length = frameLength, in a 100-byte buffer (poll "@0", power down "@3",
 * beep "A0" 01) or a 512-byte buffer (APDU "@1"). fn leaves the reply in the
 * same buffer and returns 0, or a failure code that the operation returns
 * unchanged. Without a transmit function every operation returns -1 and
 * sends nothing.
 *
 * A reply whose length L (bytes 1 and 2) is 4 is a short reply: its status
 * byte 6 (0 to 255) is the result and the caller's buffers and lengths are
 * left as they were. A full reply gives 0: the poll delivers byte 5 bytes of
 * card information from byte 7, the APDU exchange L - 3 response bytes from
 * byte 6.
 *
 * Choices of this implementation:
 * An APDU above 298 bytes, a negative length or a null APDU is refused
 * with -1 and nothing is sent; a full reply with L below 3, or whose
 * delivery would pass the reply buffer or exceed 256 bytes, returns -1 and
 * leaves the caller's buffers and lengths as they were; so does a full
 * reply when the caller's buffer or length pointer is null.
 * @param fn the transmit function; NULL uninstalls it.
 * @thread_serial
 * @init_none */
TERMSDK_API void TERMSDK_CALL InitPiccReaderModule(ReaderTransmitFn fn);

/** Installs fn as the Xol reader's transmit function, replacing any earlier
 * one. Fixed commands (power up `02 01 00 00`, poll
 * `02 05 00 01 00`, power down `02 03 00 00`, beep `02 0F 00 00`) are sent as
 * `fn(command, commandLength, reply, &length)` with a separate cleared
 * 320-byte reply buffer and length = 0. An APDU is wrapped as
 * `02 07 <length> CLA INS P1 P2 [00 Lc data] [00 Le]` (length: the bytes
 * that follow it) in one 320-byte buffer
 * and sent as `fn(buffer, requestLength, buffer, &length)` with
 * length = requestLength; fn leaves the reply and its length. The APDU
 * exchange logs "c_apdu_cmd:" and "r_apdu_cmd:" hex lines,
 * `tixol_transmit:%d` on a transmit failure and `picc return:%d` on a card
 * status.
 *
 * Results: a transmit failure is returned unchanged. Power up and power down
 * give reply byte 4 (0 to 255); the beep gives 0. The poll and the APDU
 * exchange give 0 when the status word (reply bytes 4 and 5) is 00 00 and
 * deliver, for the poll, the length field (bytes 2 and 3) of bytes from byte
 * 4 (status word included), for the APDU the length field - 2 bytes from
 * byte 6. Any other status word is returned as a signed 16-bit number
 * (0x6A82 gives 27266, 0x9000 gives -28672), except 0x0DBA, which the poll
 * returns as 225; the caller's buffers are then left as they were.
 *
 * Choices of this implementation:
 * - Without a transmit function every operation returns -1 and sends nothing.
 * - APDU frames by the APDU's ISO 7816-4 case, short form; the length field
 *   always counts the bytes that follow it. Case 1 (4 bytes): the header
 *   alone (length field 4). Case 2 (5 bytes): the header and 00 Le (6).
 *   Case 3 (5 + Lc bytes: data, no Le, such as VERIFY or EXTERNAL
 *   AUTHENTICATE): the header, 00 Lc and the data, with no Le (6 + Lc).
 *   Case 4 (6 + Lc bytes): the header, 00 Lc, the data and 00 Le (8 + Lc).
 *   Earlier versions sent a case-3 command's last data byte again as Le,
 *   under a length field one short of the bytes that followed.
 * - Any other shape is refused with -1, and nothing is sent or logged: an
 *   APDU below 4 bytes, an extended length (byte 4 is 00 and more bytes
 *   follow), an Lc that runs past the APDU, bytes after Le, a negative
 *   length or a null APDU.
 * - The "r_apdu_cmd:" trace shows the length fn left, cut to 0..320 bytes.
 * - The two hex traces hide the APDU's cardholder data as
 *   Zel_PICCardReaderTransceiveData's traces do (the data of a command that
 *   carries a PIN hidden whole), with the frame's own bytes (02 07, length,
 *   status, the 00 that widen Lc and Le) shown. The card's
 *   part of a reply whose length field does not match the bytes shown, that
 *   was cut to 320 bytes or that came with a transmit failure is '*' whole.
 * - A reply with the status word 00 00 whose length field is below 2 (APDU),
 *   or whose delivery would pass the 320-byte buffer or exceed 256 bytes, or
 *   a null caller buffer or length pointer, returns -1 and copies nothing.
 * @param fn the transmit function; NULL uninstalls it.
 * @thread_serial
 * @init_none */
TERMSDK_API void TERMSDK_CALL InitXolPiccReaderModule(ReaderTransmitFn fn);
/** @} */

/* ======================================================================
 * Magnetic stripe reader
 * ====================================================================== */
/** @defgroup stripe Magnetic stripe reader
 * @brief The stripe reader on serial port 0.
 *
 * The stripe reader is a serial device on port 0 (see @ref serial for
 * how port 0 is named on Linux), driven at 128000 baud, no parity, 8 data
 * bits, one stop bit. Each operation sends one five-byte request and reads
 * one reply: start byte 0x02, a big-endian payload length, the payload (a
 * five-digit decimal status, then data) and an end byte. Waits: 60 s for
 * the request to be written, then 90 ms for the start byte, 60 ms for the
 * length, 90 ms for each pass of the payload and 1 ms for the end byte.
 *
 * Results common to the operations: the TERMSDK_E_MAGS_* codes below, or
 * the reader's status, decoded like strtol over its five digits ("00012"
 * gives 12); the library gives the status no meaning.
 *
 * Port 0: an operation uses port 0 as an earlier one left it open, unless
 * its device hung up or it was opened with other settings (for instance by
 * OpenSerialPort); then port 0 is opened afresh. An exchange that fails
 * because the device hung up closes port 0, so that the next operation
 * opens the device again. No operation closes a working port.
 *
 * The calls are made by one thread at a time, and not while another thread
 * uses serial port 0; none needs InitSystem.
 * @{ */

/** @name Stripe reader results
 * @{ */
/** Serial port 0 could not be opened (or its settings were refused). */
#define TERMSDK_E_MAGS_OPEN (-201)
/** The request could not be written. */
#define TERMSDK_E_MAGS_WRITE (-202)
/** The reply did not start with 0x02, a part of it did not arrive in time,
 * or its length exceeds 511, the payload the reply buffer holds (such a
 * reply is refused, nothing of it is read past the length; its rest is
 * discarded by the next request). */
#define TERMSDK_E_MAGS_REPLY (-203)
/** The payload is shorter than the five status digits (a payload length of
 * 0 included). */
#define TERMSDK_E_MAGS_SHORT (-204)
/** @} */

/** Powers the stripe reader up.
 * @return the reader's status, or -201 to -204 (TERMSDK_E_MAGS_*).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderPowerup(void);
/** Asks whether a card was swiped.
 * @return the reader's status, or -204 (TERMSDK_E_MAGS_SHORT); every failure
 *         of the exchange (-201 to -203) reads as 0, like a reader that
 *         answered "00000".
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderCheckSwipeEvent(void);
/** Fetches the track text (the reply's data after the status) and splits it
 * at ";": the first three non-empty fields go, each with a terminator, to
 * track1, track2 and track3; empty fields (leading, trailing or between two
 * separators) are skipped and further fields dropped. A buffer for which
 * there is no field keeps its contents; a null buffer is skipped (its
 * field is dropped).
 * @param track1 receives the first field: 507 bytes (a field has at most
 *        506 characters), or NULL.
 * @param track2 receives the second field: 507 bytes, or NULL.
 * @param track3 receives the third field: 507 bytes, or NULL.
 * @return 0 once the tracks are delivered (also for a text without fields),
 *         the reader's status when it is not 0 (the buffers untouched), or
 *         -201 to -204 (TERMSDK_E_MAGS_*).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderGetTrackData(char *track1, char *track2, char *track3);
/** Powers the stripe reader down.
 * @return the reader's status, or -201 to -204 (TERMSDK_E_MAGS_*).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_MagsReaderPowerdown(void);
/** @} */

/* ======================================================================
 * Serial ports
 * ====================================================================== */
/** @defgroup serial Serial ports
 * @brief Ten serial ports, numbered 0 to 9 (the COM number).
 *
 * On Linux port n is the
 * device named by the environment variable `TERMSDK_COM<n>` (for example
 * `TERMSDK_COM0=/dev/ttyUSB0` or a pseudo-terminal such as /dev/pts/7),
 * else `/dev/ttyS<n>`. The variable is read at every open. On Windows port n
 * is the device `\\.\COM<n>`: that form names every port, COM0 and COM10
 * upwards included, where the bare `COM<n>` is a device name only for COM1
 * to COM9.
 *
 * A port is opened exclusively: while it is open, a second open of the same
 * device through this library fails (in this process under another port
 * number, or in another process). On Windows every other open fails as
 * well. On Linux so does every other open by a program without
 * CAP_SYS_ADMIN; a program running as root that takes no flock on the
 * device can still open a port the library holds. A device that another
 * program holds in exclusive mode (TIOCEXCL) is refused with -1, also when
 * the library runs as root, and keeps that mode; SerialClose clears the
 * exclusive mode only where the library set it.
 * A port runs in raw binary mode with parity checking on, no flow control,
 * ignoring the modem lines (an open never waits for a carrier) and without
 * hang-up on close; it never becomes the process's controlling terminal.
 *
 * Port numbers outside 0 to 9 give -1 from every function and touch
 * nothing. The calls are made by one thread at a time; none needs
 * InitSystem.
 * @{ */

/** @name Serial results
 * @{ */
/** The port is not open or cannot be opened, an argument was refused, or
 * the operation failed or timed out. */
#define TERMSDK_E_SERIAL (-1)
/** OpenSerialPort: the settings were refused or did not read back as asked;
 * the port is closed again. */
#define TERMSDK_E_SERIAL_SETTINGS 255
/** @} */

/** Opens the port. Rates outside the standard list, such as 128000, are set
 * as arbitrary rates where the device takes them. Unread input and unsent
 * output are discarded. The rate itself is not read back: a device whose
 * clock cannot make the rate exactly runs at the nearest one its driver
 * picks. Opening a port that is open closes it first, then opens it afresh.
 * @param port the port number, 0 to 9.
 * @param baudRate bits per second, as given.
 * @param parity (low 8 bits) 0 none, 1 odd, 2 even, 3 mark, 4 space.
 * @param dataBits (low 8 bits) 5 to 8.
 * @param stopBits 1 for one stop bit, any other value for two.
 * @return 0 opened; -1 (TERMSDK_E_SERIAL) the device cannot be opened
 *         (absent, already open, held exclusively by another
 *         program, no permission) or its settings cannot be
 *         read (the port then counts as open, so that SerialClose closes
 *         it); 255 (TERMSDK_E_SERIAL_SETTINGS) the settings were refused or
 *         did not read back as asked (a baud rate of 0 or below, data bits
 *         or parity out of range included), with the port closed again.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL OpenSerialPort(int32_t port, int32_t baudRate, int32_t parity, int32_t dataBits,
                                                int32_t stopBits);
/** Discards the port's unread input and unsent output, then writes all
 * `length` bytes within `seconds` for the whole write.
 * @param port an open port, 0 to 9.
 * @param data `length` bytes to send.
 * @param length the number of bytes; 0 only discards.
 * @param seconds the time for the whole write (seconds * 1000 in unsigned
 *        32-bit arithmetic, so a negative value waits very long), kept on
 *        the system's monotonic clock like every wait of the port.
 * @return 0 when every byte was written and sent (the driver's output queue
 *         is empty again, so a following write or close discards none of
 *         them); -1 (TERMSDK_E_SERIAL) when the port is not open, length is
 *         negative or data is null with a length above 0 (nothing is
 *         touched then), a write failed, or the time-out passed with bytes
 *         left.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL SerialWrite(int32_t port, const uint8_t *data, int32_t length, int32_t seconds);
/** Reads exactly `count` bytes into buffer, in passes: each pass returns as
 * soon as bytes are waiting and waits at most `milliseconds` (its unsigned
 * value) for the first of them. A pass that gets nothing within the
 * time-out is logged as
 * `ReadFile return :1 ---- readcnt:0, iCnt:<bytes still wanted>`;
 * the bytes of earlier passes stay in the buffer but are not reported. Any other failure, a port that is not open and a null buffer
 * included, is logged as "ERROR_IO_INCOMPLETE!!!!!!".
 * @param port an open port, 0 to 9.
 * @param buffer receives `count` bytes.
 * @param count the number of bytes; 0 returns 0 at once on an open port, a
 *        negative count returns -1 and touches nothing.
 * @param milliseconds the wait of each pass; 0 only takes what is already
 *        waiting.
 * @return count, or -1 (TERMSDK_E_SERIAL) on a time-out or any failure.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL SerialRead(int32_t port, uint8_t *buffer, int32_t count, int32_t milliseconds);
/** Discards pending input and output and closes the port.
 * @param port the port number, 0 to 9.
 * @return 1 closed, 0 the system did not close the handle (the port counts
 *         as closed all the same), -1 (TERMSDK_E_SERIAL) the port was not
 *         open.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL SerialClose(int32_t port);
/** @} */

/* ======================================================================
 * TCP client socket
 * ====================================================================== */
/** @defgroup socket TCP client socket
 * @brief One TCP client connection per process, to an IPv4 host.
 *
 * The library neither frames nor interprets the bytes. The calls are made
 * by one thread at a time; none needs InitSystem.
 * @{ */

/** @name Socket results
 * @{ */
#define TERMSDK_SOCKET_E_STARTUP (-1) /**< Zel_SocketConnect: the socket service could not be started */
#define TERMSDK_SOCKET_E_SOCKET  (-2) /**< Zel_SocketConnect: no socket could be made */
#define TERMSDK_SOCKET_E_CONNECT (-3) /**< Zel_SocketConnect: the connection failed */
/** Zel_SocketRead and Zel_SocketWrite: no socket, an argument refused, a
 * time-out or a failure. */
#define TERMSDK_SOCKET_E_FAILED (-1)
/** Zel_SocketRead: the host has closed the connection. */
#define TERMSDK_SOCKET_CLOSED 0
/** @} */

/** Connects to an IPv4 host, blocking until connected or until the system's
 * own connection time-out.
 * The address is never looked up as a host name: text that is not four
 * decimal numbers 0 to 255 joined by dots (a null text, a name, a number
 * with a leading zero such as "010") returns -3 without sending anything,
 * and so does the unspecified address "0.0.0.0" on every system.
 * The connected socket sends each write at once (TCP_NODELAY), so a
 * message written as a length and then a body is not held back.
 * A connect while a socket is held closes that socket first, whatever the
 * new connect's outcome. Every failure leaves no socket held.
 * @param address dotted decimal IPv4 text such as "10.0.0.5".
 * @param port the TCP port (only its low 16 bits count).
 * @return 0 connected, -1 (TERMSDK_SOCKET_E_STARTUP), -2
 *         (TERMSDK_SOCKET_E_SOCKET) or -3 (TERMSDK_SOCKET_E_CONNECT).
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketConnect(const char *address, int32_t port);
/** Receives once into buffer. The
 * first read makes the socket non-blocking for good, so later writes may
 * send fewer bytes than asked. A single read may return fewer bytes than
 * the host sent. The library never closes the socket after a 0 or -1.
 * @param buffer receives at most `size` bytes.
 * @param size the buffer's size; below 1 returns -1 at once.
 * @param timeoutMs the longest wait for something to arrive in
 *        milliseconds; 0 only looks, a negative value waits without limit.
 * @return the count received (1 to size), 0 (TERMSDK_SOCKET_CLOSED) when
 *         the host has closed the connection, -1 (TERMSDK_SOCKET_E_FAILED)
 *         on time-out or failure, and at once with no socket or a null
 *         buffer.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketRead(uint8_t *buffer, int32_t size, int32_t timeoutMs);
/** Logs "socket write:" and the bytes in hex, then sends them once (no
 * retry). The trace line, with no bytes for null data or a negative length,
 * is written in every case. Never raises SIGPIPE.
 * @param data `length` bytes to send.
 * @param length the number of bytes.
 * @return the count sent, or -1 (TERMSDK_SOCKET_E_FAILED), also with no
 *         socket, null data or a negative length.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketWrite(const uint8_t *data, int32_t length);
/** Closes the socket and stops the socket service. Without a socket it does
 * nothing (so it never stops a socket service that the host process started
 * for itself).
 * @return 0, always.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_SocketClose(void);
/** @} */

/* ======================================================================
 * Receipts and printer
 * ====================================================================== */
/** @defgroup receipts Receipts and printer
 * @brief Receipt layout into lines of a fixed number of letters, handed to
 *        the application's print function.
 *
 * The calls are made by one thread at a time; none needs InitSystem.
 * @{ */

/** One printed line: up to two texts, each placed at an offset, centred or
 * right-aligned. Read only. */
typedef struct ReceiptItem {
    const char *leftText;  /**< may be NULL */
    const char *rightText; /**< may be NULL */
    int32_t leftOffset;    /**< column of the left text (0 = first); base of right placement 0 */
    int32_t leftAlign;     /**< 1 centred, 2 right-aligned, other: at leftOffset */
    int32_t rightAlign;    /**< 0 at leftOffset + rightGap, 1 centred, 2 right-aligned,
                                other: at column (length of the left text) + 2 + rightGap */
    int32_t rightGap;      /**< columns between the left text (or leftOffset) and the right text */
    int32_t rightMargin;   /**< columns kept free at the right end by right alignment */
    uint8_t printAttr;     /**< passed unchanged to the print function */
} ReceiptItem;

/** A receipt: consecutive items; itemsLeft is counted down as each item is
 * taken, so a template prints again only after the caller resets it. */
typedef struct ReceiptTemplate {
    const ReceiptItem *itemTable; /**< the items */
    uint16_t itemsLeft;           /**< items still to print, counted down */
} ReceiptTemplate;

/** The application's printer: gets the item's printAttr, 0, 20 and the line
 * (zero-terminated, valid only during the call); returns 1 when printed,
 * anything else is a failure. */
typedef int32_t(TERMSDK_CALL *ReceiptPrintFn)(int32_t printAttr, int32_t zero, int32_t twenty, const char *line);

/** printReceiptTemplate: no print function, a NULL template or a NULL
 * itemTable with items left. */
#define TERMSDK_E_RECEIPT (-1)
/** Lays out and prints the items from the first one while itemsLeft is not
 * 0, lowering itemsLeft before each. Each line is logged ("prn buf:").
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
 * rightGap + 2.
 * @param receipt the template; its itemsLeft is lowered.
 * @param print the application's print function.
 * @return 1 when every item was printed, 0 when itemsLeft was 0 (nothing is
 *         logged or called), -1 (TERMSDK_E_RECEIPT) when print is NULL
 *         (after itemsLeft was lowered once), or the print function's first
 *         value other than 1
 *         (the rest is not printed; itemsLeft tells how many remain). A NULL
 *         template or a NULL itemTable with items left returns -1 and changes
 *         nothing.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL printReceiptTemplate(ReceiptTemplate *receipt, ReceiptPrintFn print);
/** Keeps the low 16 bits of lettersPerLine for the next lines.
 * @param lettersPerLine the letters per line.
 * @return the value given, unchanged.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL setLettersPerLine(int32_t lettersPerLine);
/** The letters-per-line setting.
 * @return the setting; 32 until set.
 * @thread_serial
 * @init_none */
TERMSDK_API uint16_t TERMSDK_CALL getLettersPerLine(void);

/** @name Printer stubs
 * Printer stubs: the library drives no printer. Each ignores its arguments
 * and returns 0. (With the caller cleaning the stack, passing other
 * arguments is harmless too.)
 * @{ */
/** Printer stub.
 * @param data ignored.
 * @param length ignored.
 * @return 0.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterLoadBuffer(const uint8_t *data, int32_t length);
/** Printer stub.
 * @param on ignored.
 * @return 0.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterPowerup(int32_t on);
/** Printer stub.
 * @param mode ignored.
 * @return 0.
 * @thread_serial
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL Zel_PrinterPrintBuffer(int32_t mode);
/** @} */
/** @} */

/* ======================================================================
 * Conversions and checksums
 * ====================================================================== */
/** @defgroup conversions Conversions and checksums
 * @brief Hexadecimal, BCD and integer conversions, track-data packing, case
 *        conversion and the simple checksums.
 *
 * Hexadecimal text is upper-case, high nibble first. Every conversion may
 * be called from any thread and needs no InitSystem.
 * @{ */

/** Upper-cases ASCII letters in place.
 * @param text the text to change.
 * @return 0, or -1 (TERMSDK_E_CONVERT) for a null text.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL toUperCase(char *text);
/** Lower-cases ASCII letters in place.
 * @param text the text to change.
 * @return 0, or -1 (TERMSDK_E_CONVERT) for a null text.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL toLowerCase(char *text);
/** Index of the first occurrence of a character.
 * @param text the text to search.
 * @param c the character (its low 8 bits).
 * @return the index; 0 for c == 0; -1 (TERMSDK_CONVERT_NOT_FOUND) when absent
 *         or text is null.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL getCharIndex(const char *text, int32_t c);
/** Packs a hex text (an odd length gains a 0 digit on the right, case is
 * ignored) into half its padded length of bytes.
 * Only the first 2046 characters are read; a longer text is converted as
 * its first 2046 characters. A character that is not a hex digit packs as
 * the digit 0.
 * @param out receives the bytes: (length + 1) / 2 of them, at most 1023.
 * @param count when given, receives the byte count.
 * @param text the hex text.
 * @return 0, or -1 (TERMSDK_E_CONVERT) for a null output or text.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL hexStringToByteArray(uint8_t *out, int32_t *count, const char *text);
/** Writes 2 * count upper-case digits and a zero into `out`, or into a new
 * buffer when out is null.
 * @param out receives 2 * count + 1 bytes, or NULL for a new buffer that
 *        the caller releases with termsdk_free (free works too on Linux).
 * @param bytes the bytes to convert.
 * @param count the number of bytes.
 * @return the text (out, or the new buffer); NULL when no bytes are given,
 *         count < 1 or the allocation fails.
 * @thread_any
 * @init_none */
TERMSDK_API char *TERMSDK_CALL byteArrayToHexString(char *out, const uint8_t *bytes, int32_t count);
/** Decimal value of the BCD digits, stopping at the first non-decimal digit.
 * Parsed in 64 bits and saturated to the int32 range, so every platform
 * gives the same result.
 * @param bytes the BCD bytes.
 * @param count the number of bytes.
 * @return the value.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL bcdNumericToLong(const uint8_t *bytes, uint8_t count);
/** The same value as bcdNumericToLong for at most 15 bytes.
 * @param bytes the BCD bytes.
 * @param count the number of bytes; above 15 returns 0 and reads nothing.
 * @return the value.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL byteArrayToLong(const uint8_t *bytes, uint8_t count);
/** Big-endian value of the bytes; only the last four bytes remain.
 * @param bytes the bytes.
 * @param count the number of bytes.
 * @return the value.
 * @thread_any
 * @init_none */
TERMSDK_API uint32_t TERMSDK_CALL byteArrayToInt(const uint8_t *bytes, uint8_t count);
/** @name Conversion results
 * @{ */
/** toUperCase, toLowerCase, hexStringToByteArray and LongToBCD: a missing
 * text or output, or (LongToBCD) a byte count below 1 or no working memory. */
#define TERMSDK_E_CONVERT (-1)
/** compressTrackData: the output, the count or the track is missing. */
#define TERMSDK_E_TRACK_ARGS (-20)
/** getCharIndex: the character does not occur, or the text is missing (the
 * value of TERMSDK_E_CONVERT). */
#define TERMSDK_CONVERT_NOT_FOUND (-1)
/** @} */

/** Packs track data: '=' becomes 'D', an odd length gains 'F', the text is
 * upper-cased in place, then packed into `out`.
 * @param out receives (length + 1) / 2 bytes.
 * @param count receives the byte count.
 * @param track the track text; it needs room for one more character.
 * @return 0, or -20 (TERMSDK_E_TRACK_ARGS) when any is null.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL compressTrackData(uint8_t *out, int32_t *count, char *track);
/** 8-bit XOR of the bytes.
 * @param bytes the bytes.
 * @param count the number of bytes; above INT32_MAX (a negative int
 *        passed) returns 0 and reads nothing.
 * @return the XOR.
 * @thread_any
 * @init_none */
TERMSDK_API uint8_t TERMSDK_CALL genCRC(const uint8_t *bytes, uint32_t count);
/** Writes the value as 2n BCD digits, right-aligned with leading zeros. A
 * value that needs more than 2n digits keeps its lowest 2n digits; a
 * negative value is written as its magnitude (the sign is dropped).
 * @param out receives n bytes.
 * @param value the value.
 * @param n the number of bytes.
 * @return 0, or -1 (TERMSDK_E_CONVERT) for a null output or n < 1.
 * @thread_any
 * @init_none */
TERMSDK_API int32_t TERMSDK_CALL LongToBCD(uint8_t *out, int32_t value, int32_t n);
/** Byte k of the 4-byte output is the XOR of every input byte whose
 * position is k modulo 4.
 * @param bytes the bytes.
 * @param length the number of bytes.
 * @param out4 receives 4 bytes.
 * @thread_any
 * @init_none */
TERMSDK_API void TERMSDK_CALL CalCRC32(const uint8_t *bytes, int32_t length, uint8_t *out4);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TERMSDK_H */
