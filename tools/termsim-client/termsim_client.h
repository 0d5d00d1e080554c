/**
 * @file termsim_client.h
 * @brief Attaches an application to a running termsim.
 *
 * termsim is the simulated terminal: LCD, keypad, printer, card readers,
 * virtual card, PIN pad keys and the demo acquirer. An application of its
 * own, in its own process and linked with termsdk as it would be on the
 * terminal, calls termsim_attach() once at its start; from then on it uses
 * the termsdk exports unchanged. The host table draws on termsim's LCD and
 * reads termsim's keypad, and the Kwt350, contactless-module and Xol links
 * get transmit functions that reach termsim's reader models.
 *
 * The connection is a loopback TCP socket to the address termsim prints
 * (TERMSIM_ADDRESS=127.0.0.1:PORT) with the token it prints
 * (TERMSIM_TOKEN=...); `termsim --run -- PROGRAM` sets both for its child.
 * docs/attach-protocol.md describes the messages.
 *
 * Thread rules:
 * - termsim_attach() starts one thread of the client's own, which receives
 *   what termsim pushes (keys, transmit replies, the end of the session)
 *   and never calls into the application. termsim_detach() ends it.
 * - Every call of this header, and the host table and transmit functions
 *   it installs, may be called from any thread. termsim_attach() and
 *   termsim_detach() are not called while another call of this header runs.
 *
 * Choices of this implementation:
 * - Keys are pushed by termsim as they happen and kept in a local queue;
 *   isKeyPressed and popKey answer from it. When the queue is empty they
 *   send what display calls are held and, once per wait, tell termsim that
 *   the application waits for a key; they then wait at most 10 ms for one,
 *   so a dialog that polls without pausing does not spin a core.
 * - Display calls return 0 and are held, in call order, until a key poll
 *   finds no key, a transmit, a printed line, a status, an outcome or the
 *   detach.
 * - A transmit waits for termsim's reply for the time-out of
 *   termsim_set_timeout() (default 10000 ms). A time-out or a lost
 *   connection makes it return TERMSIM_LINK_ERROR (-1), which the reader
 *   link passes on as its result.
 * - A lost connection (termsim ended, a malformed message, a time-out) is
 *   logged to the transaction log with its reason; then every key reads as
 *   KEY_CANCEL, transmits fail and termsim_connected() returns 0. The
 *   token is read from TERMSIM_TOKEN also when an address is given.
 */
#ifndef TERMSIM_CLIENT_H
#define TERMSIM_CLIENT_H

#include <stdint.h>

#include "termsdk.h"

/** @cond */
#if defined(_WIN32)
#if defined(TERMSIM_CLIENT_BUILDING)
#define TERMSIM_CLIENT_API __declspec(dllexport)
#else
#define TERMSIM_CLIENT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TERMSIM_CLIENT_API __attribute__((visibility("default")))
#else
#define TERMSIM_CLIENT_API
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** The protocol's major version this client speaks: a termsim of another
 * major version refuses it at the hello. */
#define TERMSIM_CLIENT_PROTOCOL_MAJOR 1
/** The protocol's minor version this client speaks. */
#define TERMSIM_CLIENT_PROTOCOL_MINOR 0

/** termsim_attach(): attached. */
#define TERMSIM_OK           0
#define TERMSIM_E_NO_TERMSIM (-1) /**< nothing listens at the address */
#define TERMSIM_E_TOKEN      (-2) /**< termsim refused the token (or none was given) */
#define TERMSIM_E_VERSION    (-3) /**< termsim speaks another protocol major version */
#define TERMSIM_E_BUSY       (-4) /**< another application is attached */
#define TERMSIM_E_ADDRESS    (-5) /**< no address, or one that is not HOST:PORT */
#define TERMSIM_E_PROTOCOL   (-6) /**< termsim's answer was malformed or did not come */
#define TERMSIM_E_ATTACHED   (-7) /**< already attached */
#define TERMSIM_E_SYSTEM     (-8) /**< a socket or the thread could not be made */

/** What a transmit function returns when termsim did not answer. */
#define TERMSIM_LINK_ERROR (-1)

/** Connects to termsim, checks the protocol version and the token
 * (TERMSIM_TOKEN), calls InitSystem with the client's host table and
 * installs the Kwt350, contactless-module and Xol transmit functions.
 * @param address "127.0.0.1:PORT" (or "localhost:PORT"); NULL takes the
 *        environment's TERMSIM_ADDRESS.
 * @param strings the application's own getStringById, which the host table
 *        passes on (NULL: every id reads as "").
 * @return TERMSIM_OK or one of the TERMSIM_E_ codes; termsim_error_text()
 *         tells why (for TERMSIM_E_VERSION it names both versions).
 * @par Thread
 * Not while another call of this header runs. */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_attach(const char *address, GetStringByIdFn strings);

/** What a result of termsim_attach() means, for the last attach.
 * @param code a result of termsim_attach().
 * @return the text, never NULL; valid until the next attach. */
TERMSIM_CLIENT_API const char *TERMSDK_CALL termsim_error_text(int32_t code);

/** The client's host table, for an application that calls InitSystem
 * itself (after termsim_attach()). Its getStringById is the application's.
 * @return the table; it lives as long as the process. */
TERMSIM_CLIENT_API const HostCallbacks *TERMSDK_CALL termsim_host_callbacks(void);

/** The transmit function the client installs for a reader link, for an
 * application that installs its links itself.
 * @param deviceType READER_DEVICE_KWT350, READER_DEVICE_PICC_MODULE or
 *        READER_DEVICE_XOL.
 * @return the function, or NULL for any other type. */
TERMSIM_CLIENT_API ReaderTransmitFn TERMSDK_CALL termsim_transmit_function(int32_t deviceType);

/** A ReceiptPrintFn: prints one line on termsim's printer.
 * @param printAttr the item's print attribute (passed on).
 * @param zero passed on.
 * @param twenty passed on.
 * @param line the line; at most 1024 bytes of it are sent.
 * @return 1 when the line was sent, 0 when not attached. */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_print_line(int32_t printAttr, int32_t zero, int32_t twenty,
                                                           const char *line);
/** Tells termsim that the receipt printed so far is whole.
 * @return 0, or -1 when not attached. */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_receipt_end(void);
/** Shows a text in termsim's status line.
 * @param text the text; at most 1024 bytes of it are sent.
 * @return 0, or -1 when not attached. */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_status(const char *text);
/** Tells termsim the outcome of a sale: the status termsim --attach ends with.
 * @param code the outcome as termsim's exit statuses number them (0
 *        approved, 3 declined by the host, 4 by the card, 5 cancelled, 6
 *        device or key error, 7 approved on the stripe after a chip failure).
 * @return 0, or -1 when not attached or the code is outside 0 to 255. */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_outcome(int32_t code);
/** Where termsim's demo acquirer listens.
 * @param host receives its host as IPv4 text, with the terminator.
 * @param size the bytes of host.
 * @param port receives its port.
 * @return 0, or -1 when not attached or the host does not fit (nothing is cut). */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_acquirer(char *host, int32_t size, int32_t *port);
/** Whether the connection to termsim works.
 * @return 1 while it does, else 0 (never attached, detached or lost). */
TERMSIM_CLIENT_API int32_t TERMSDK_CALL termsim_connected(void);
/** Sends what is held, says goodbye, closes the connection and ends the
 * client's thread. The host table stays installed: its keys then read as
 * KEY_CANCEL. */
TERMSIM_CLIENT_API void TERMSDK_CALL termsim_detach(void);
/** Sets how long a transmit waits for termsim's reply.
 * @param milliseconds 1 to 600000 (default 10000); other values change nothing. */
TERMSIM_CLIENT_API void TERMSDK_CALL termsim_set_timeout(int32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif
