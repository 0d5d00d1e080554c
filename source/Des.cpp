// The DES primitive over libgcrypt.
#include "internal/Des.h"

#include <gcrypt.h>

#include <atomic>
#include <cstring>
#include <new>

#include "internal/Bytes.h"

namespace termsdk {

namespace {

// Each thread has its own innermost scope: a scope lives on the stack of the
// exported call that opened it, so another thread must never see it. The
// pointer is trivially constructed and destroyed, which keeps it cheap on
// every platform's thread-local storage.
thread_local CipherScope *t_scope = nullptr;
std::atomic<uint64_t> g_keySetups{0};

// libgcrypt needs gcry_check_version before its first use. An application
// that uses libgcrypt itself may already have finished the initialisation
// (with its own secure-memory choice); only when nobody has does the library
// finish it. Handles here never ask for secure memory.
bool cipherLibraryReady() {
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    return ready;
}

// Opens a handle of the mode (ECB unless told) keyed with the key; nullptr
// on failure.
gcry_cipher_hd_t openKeyed(const uint8_t *key, int keyLength, int mode = GCRY_CIPHER_MODE_ECB) {
    const int algo = keyLength == 8 ? GCRY_CIPHER_DES : GCRY_CIPHER_3DES;
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, algo, mode, 0) != 0) return nullptr;
    // Weak keys are legitimate here (the retail MAC's second key is eight
    // zero bytes when the MAC key has 8 bytes).
    gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);

    // libgcrypt's triple DES takes 24 bytes only: a two-key key is K1 K2 K1.
    uint8_t material[kDesMaxKeyLength];
    WipeOnExit wipe(material);
    const size_t n = static_cast<size_t>(keyLength);
    std::memcpy(material, key, n);
    size_t materialLength = n;
    if (keyLength == 16) {
        std::memcpy(material + 16, key, 8);
        materialLength = 24;
    }
    g_keySetups.fetch_add(1, std::memory_order_relaxed);
    const gcry_error_t err = gcry_cipher_setkey(h, material, materialLength);
    // With weak keys allowed, setkey still reports GPG_ERR_WEAK_KEY but
    // leaves the handle keyed and working; that code, and only that one, is
    // accepted.
    if (err != 0 && gcry_err_code(err) != GPG_ERR_WEAK_KEY) {
        gcry_cipher_close(h);
        return nullptr;
    }
    return h;
}

bool sameKey(const uint8_t *a, const uint8_t *b, size_t n) {
    unsigned diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return diff == 0;
}

// The handle of the current scope for this key and direction, keyed on
// first use. ownsHandle tells the caller to close it itself (no scope, or
// the scope is full).
gcry_cipher_hd_t acquireHandle(const uint8_t *key, int keyLength, int direction, bool &ownsHandle) {
    ownsHandle = true;
    CipherScope *scope = t_scope;
    const size_t n = static_cast<size_t>(keyLength);
    if (scope != nullptr) {
        for (size_t i = 0; i < scope->used; ++i) {
            CipherScope::Entry &e = scope->entries[i];
            if (e.keyLength == keyLength && e.direction == direction && sameKey(e.key, key, n)) {
                ownsHandle = false;
                return static_cast<gcry_cipher_hd_t>(e.handle);
            }
        }
    }
    gcry_cipher_hd_t h = openKeyed(key, keyLength);
    if (h == nullptr) return nullptr;
    if (scope != nullptr && scope->used < CipherScope::kEntries) {
        CipherScope::Entry &e = scope->entries[scope->used++];
        std::memcpy(e.key, key, n);
        e.keyLength = keyLength;
        e.direction = direction;
        e.handle = h;
        ownsHandle = false;
    }
    return h;
}

bool overlaps(const uint8_t *a, const uint8_t *b, size_t n) { return a < b + n && b < a + n; }

}  // namespace

bool desKeyLengthValid(int keyLength) { return keyLength == 8 || keyLength == 16 || keyLength == 24; }

uint64_t desKeySetups() { return g_keySetups.load(std::memory_order_relaxed); }

CipherScope::CipherScope() : entries{}, previous(t_scope) { t_scope = this; }

CipherScope::~CipherScope() {
    for (size_t i = 0; i < used; ++i) {
        gcry_cipher_close(static_cast<gcry_cipher_hd_t>(entries[i].handle));
        entries[i].handle = nullptr;
    }
    secureWipe(entries, sizeof entries);
    used = 0;
    t_scope = previous;
}

DesCbcMac::DesCbcMac(const uint8_t *key, int keyLength) {
    if (key == nullptr || !desKeyLengthValid(keyLength) || !cipherLibraryReady()) return;
    handle_ = openKeyed(key, keyLength, GCRY_CIPHER_MODE_CBC);
}

DesCbcMac::~DesCbcMac() {
    if (handle_ != nullptr) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(handle_));
}

int DesCbcMac::chain(const uint8_t *message, size_t length, uint8_t value[kDesBlockSize]) {
    std::memset(value, 0, kDesBlockSize);
    auto *h = static_cast<gcry_cipher_hd_t>(handle_);
    if (h == nullptr || (message == nullptr && length > 0)) return kDesCipherFailed;
    static const uint8_t kZeroIv[kDesBlockSize] = {};
    if (gcry_cipher_setiv(h, kZeroIv, sizeof kZeroIv) != 0) return kDesCipherFailed;
    if (length == 0) return kDesOk;

    // The handle carries the chaining value from one chunk to the next; only
    // the last cipher block of the last chunk is wanted, so the cipher text
    // goes through one bounded scratch buffer.
    constexpr size_t kChunk = 4096;
    uint8_t scratch[kChunk];
    WipeOnExit wipeScratch(scratch);
    const size_t whole = length - length % kDesBlockSize;
    const uint8_t *last = nullptr;
    for (size_t done = 0; done < whole;) {
        const size_t n = whole - done < kChunk ? whole - done : kChunk;
        if (gcry_cipher_encrypt(h, scratch, n, message + done, n) != 0) return kDesCipherFailed;
        last = scratch + n - kDesBlockSize;
        done += n;
    }
    if (whole < length) {
        uint8_t padded[kDesBlockSize] = {};
        std::memcpy(padded, message + whole, length - whole);
        if (gcry_cipher_encrypt(h, scratch, kDesBlockSize, padded, kDesBlockSize) != 0) return kDesCipherFailed;
        last = scratch;
    }
    std::memcpy(value, last, kDesBlockSize);
    return kDesOk;
}

int DesCbcMac::encipherBlock(const uint8_t in[kDesBlockSize], uint8_t out[kDesBlockSize]) {
    auto *h = static_cast<gcry_cipher_hd_t>(handle_);
    if (h == nullptr) return kDesCipherFailed;
    // One CBC block from a zero chaining value is the ECB encipherment.
    static const uint8_t kZeroIv[kDesBlockSize] = {};
    uint8_t block[kDesBlockSize];
    std::memcpy(block, in, kDesBlockSize);
    if (gcry_cipher_setiv(h, kZeroIv, sizeof kZeroIv) != 0 ||
        gcry_cipher_encrypt(h, out, kDesBlockSize, block, kDesBlockSize) != 0) {
        secureWipe(block, sizeof block);
        return kDesCipherFailed;
    }
    secureWipe(block, sizeof block);
    return kDesOk;
}

int Des(const uint8_t *input, int inputLength, const uint8_t *key, int keyLength, uint8_t *output, int direction,
        int last) {
    (void)last;  // ECB: nothing carries over between calls
    if (input == nullptr || output == nullptr || inputLength <= 0 || inputLength % kDesBlockSize != 0) {
        return kDesBadData;
    }
    if (key == nullptr || !desKeyLengthValid(keyLength)) return kDesBadKey;
    if (!cipherLibraryReady()) return kDesCipherFailed;

    const size_t n = static_cast<size_t>(inputLength);
    const int dir = direction != 0 ? 1 : 0;
    bool ownsHandle = true;
    gcry_cipher_hd_t h = acquireHandle(key, keyLength, dir, ownsHandle);
    if (h == nullptr) return kDesCipherFailed;

    // The cipher works in place when input and output are the same buffer;
    // a partial overlap goes through a copy of the input.
    uint8_t *copy = nullptr;
    const uint8_t *src = input;
    if (input != output && overlaps(input, output, n)) {
        copy = new (std::nothrow) uint8_t[n];
        if (copy == nullptr) {
            if (ownsHandle) gcry_cipher_close(h);
            return kDesCipherFailed;
        }
        std::memcpy(copy, input, n);
        src = copy;
    }

    gcry_error_t err;
    if (src == output) {
        err = dir != 0 ? gcry_cipher_encrypt(h, output, n, nullptr, 0) : gcry_cipher_decrypt(h, output, n, nullptr, 0);
    } else {
        err = dir != 0 ? gcry_cipher_encrypt(h, output, n, src, n) : gcry_cipher_decrypt(h, output, n, src, n);
    }
    if (copy != nullptr) {
        secureWipe(copy, n);
        delete[] copy;
    }
    if (ownsHandle) gcry_cipher_close(h);
    return err == 0 ? kDesOk : kDesCipherFailed;
}

}  // namespace termsdk
