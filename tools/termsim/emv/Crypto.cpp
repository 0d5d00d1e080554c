#include "Crypto.h"

#include <gcrypt.h>

namespace emv {

namespace {
void ready() {
    static const bool once = [] {
        gcry_check_version(nullptr);
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)once;
}

gcry_mpi_t toMpi(const Bytes &b) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, b.data(), b.size(), nullptr) != 0) return nullptr;
    return m;
}
}  // namespace

Bytes rsaRecover(const Bytes &data, const Bytes &modulus, const Bytes &exponent) {
    ready();
    if (modulus.empty() || exponent.empty() || data.size() != modulus.size() || modulus[0] == 0) return {};
    gcry_mpi_t s = toMpi(data), n = toMpi(modulus), e = toMpi(exponent);
    Bytes out;
    if (s != nullptr && n != nullptr && e != nullptr && gcry_mpi_cmp(s, n) < 0) {
        gcry_mpi_t r = gcry_mpi_new(static_cast<unsigned>(modulus.size() * 8));
        gcry_mpi_powm(r, s, e, n);
        Bytes buf(modulus.size());
        size_t written = 0;
        if (gcry_mpi_print(GCRYMPI_FMT_USG, buf.data(), buf.size(), &written, r) == 0 && written <= buf.size()) {
            out.assign(buf.size() - written, 0);  // leading zeros
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(written));
        }
        gcry_mpi_release(r);
    }
    gcry_mpi_release(s);
    gcry_mpi_release(n);
    gcry_mpi_release(e);
    return out;
}

Bytes sha1(const Bytes &data) {
    ready();
    Bytes out(20);
    gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), data.data(), data.size());
    return out;
}

}  // namespace emv
