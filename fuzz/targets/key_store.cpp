// The key store over key files of any content (truncated, oversized,
// garbage): record lookup and storing against a model of the record walk,
// and the PIN-pad calls that read keys, which must answer with their codes.
// No call may leave a file-table slot or a descriptor behind.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TestEnv.h"
#include "internal/FileTable.h"
#include "internal/KeyStore.h"
#include "termsdk.h"

using fuzzsupport::check;
using termsdk::KeyRecord;

namespace {
constexpr const char *kFiles[] = {termsdk::kTmkFile, termsdk::kPinKeyFile, termsdk::kMacKeyFile, termsdk::kDataKeyFile};
constexpr size_t kRec = sizeof(KeyRecord);

void writeFile(const char *name, const std::string &bytes) {
    std::FILE *f = std::fopen(name, "wb");
    if (f == nullptr) fuzzsupport::fail("cannot write a key file");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int32_t TERMSDK_CALL enterPin(char *buffer, int32_t, int32_t, int32_t) {
    std::memcpy(buffer, "123456", 7);
    return 0;
}

bool allSlotsFree() {
    for (int i = 0; i < termsdk::kFileSlots; ++i)
        if (termsdk::fileTable()[i].inUse != 0) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::startInput();
    FuzzedDataProvider in(data, size);
    for (const char *f : kFiles) std::remove(f);
    const char *file = kFiles[in.ConsumeIntegralInRange<size_t>(0, 3)];
    const int op = in.ConsumeIntegralInRange<int>(0, 6);
    const uint8_t index = in.ConsumeIntegral<uint8_t>();
    KeyRecord fresh{};
    in.ConsumeData(&fresh, sizeof fresh);
    const std::string content = in.ConsumeRemainingBytesAsString();
    writeFile(file, content);
    const int fdsBefore = testsupport::openDescriptorCount();

    const size_t whole = content.size() / kRec;
    const bool partial = content.size() % kRec != 0;
    auto recordAt = [&](size_t i) {
        KeyRecord r;
        std::memcpy(&r, content.data() + i * kRec, kRec);
        return r;
    };

    int32_t r = 0;
    switch (op) {
        case 0: {  // lookup against the record walk
            KeyRecord got;
            std::memset(&got, 0x77, sizeof got);
            r = termsdk::retrieveOenKey(file, index, &got);
            int want = partial ? termsdk::kKeyStoreShortRead : termsdk::kKeyStoreNoSuchKey;
            KeyRecord expected{};
            for (size_t i = 0; i < whole; ++i) {
                const KeyRecord k = recordAt(i);
                if (k.keyIndex == index && k.keyLength != 0) {
                    want = 0;
                    expected = k;
                    break;
                }
            }
            check(r == want, "lookup result", r);
            if (r == 0) {
                check(std::memcmp(&got, &expected, kRec) == 0, "lookup record");
            } else {
                const KeyRecord zero{};
                check(std::memcmp(&got, &zero, kRec) == 0, "record not wiped on failure");
            }
            break;
        }
        case 1: {  // store against the record walk
            // A fragment at the end (left by a failed store) is cut off first;
            // the store then replaces the record of its index or appends.
            r = termsdk::appendOenKey(file, &fresh);
            std::string want = content.substr(0, whole * kRec);
            bool found = false;
            for (size_t i = 0; i < whole && !found; ++i) {
                if (recordAt(i).keyIndex == fresh.keyIndex) {
                    std::memcpy(want.data() + i * kRec, &fresh, kRec);
                    found = true;
                }
            }
            check(r == 0, "store result", r);
            if (!found) want.append(reinterpret_cast<const char *>(&fresh), kRec);
            check(testsupport::readFile(file) == want, "key file after the store");
            break;
        }
        case 2: {
            uint8_t mac[9];
            int32_t len = 0;
            const uint8_t msg[20] = {1, 2, 3};
            r = Zel_PciGenMac(mac, &len, index, msg, sizeof msg, in.ConsumeIntegralInRange<int32_t>(0, 3));
            check(r == 0 || r == TERMSDK_E_PCI_NO_KEY, "MAC result", r);
            break;
        }
        case 3: {
            uint8_t block[16] = {0};
            r = Zel_PciDes(block, index, block, sizeof block, 0);
            check(r == 0 || r == TERMSDK_E_PCI_NO_KEY, "DES result", r);
            break;
        }
        case 4: {
            uint8_t pinBlock[9];
            int32_t len = 0;
            r = Zel_PciGenPinBlock(pinBlock, &len, index, "4761739001010119", enterPin, index & 1, 30);
            check(r == 0 || r == TERMSDK_E_PCI_NO_PIN_KEY, "PIN block result", r);
            break;
        }
        case 5: {
            const uint8_t wk[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
            r = Zel_PciInjectPinWk(index, wk, 16, index);
            check(r == 0 || r == TERMSDK_E_PCI_NO_TMK || r == TERMSDK_E_PCI_WK_NOT_STORED, "inject result", r);
            break;
        }
        default: {
            uint8_t key[24];
            std::memcpy(key, fresh.keyBytes, sizeof key);
            static const int32_t kLengths[] = {0, 8, 16, 24};
            r = Zel_PciInjectTmk(index, key, kLengths[fresh.keyLength % 4]);
            check(r == 0 || r == TERMSDK_E_PCI_TMK_NOT_STORED, "master key result", r);
            break;
        }
    }
    check(allSlotsFree(), "a file-table slot stayed in use", op);
    check(testsupport::openDescriptorCount() == fdsBefore, "a descriptor stayed open", op);
    return 0;
}
