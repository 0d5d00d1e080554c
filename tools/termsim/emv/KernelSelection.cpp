// Application selection: the candidate list from the PSE (the PPSE
// without contact) or the terminal's list of AIDs, and the final SELECT.
#include <algorithm>

#include "KernelSupport.h"

namespace emv {

using namespace kernel_detail;

namespace {

const Bytes kPse = {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};
const Bytes kPpse = {'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};

}  // namespace

bool Kernel::acceptedAid(const Bytes &aid, const SupportedAid **match) const {
    for (const auto &s : params_.aids) {
        if (aid == s.aid || (s.partialMatch && startsWith(aid, s.aid))) {
            if (match != nullptr) *match = &s;
            return true;
        }
    }
    return false;
}

void Kernel::noteSelect(const Response &r) {
    if (!r.delivered) return;
    if (r.sw == 0x6A81) cardBlocked_ = true;  // the card is blocked (or SELECT is not supported)
    if (r.sw == 0x6F00) selectFailed_ = true;
}

namespace {

Candidate candidateOf(const Bytes &aid, const Bytes &entry) {
    Candidate c;
    c.aid = aid;
    if (auto l = find(entry, 0x50)) c.label.assign(l->value.begin(), l->value.end());
    if (auto p = find(entry, 0x87); p && !p->value.empty()) {
        c.priority = p->value[0] & 0x0F;
        c.needsConfirmation = (p->value[0] & 0x80) != 0;
    }
    return c;
}

// Directories followed through DDF entries, the PSE's included.
constexpr size_t kMaxDirectories = 4;

}  // namespace

bool Kernel::readDirectory(uint8_t sfi, std::vector<Candidate> &out, std::vector<Bytes> &ddfs) {
    if (sfi < 1 || sfi > 10) return false;
    auto addEntry = [&](const Bytes &entry) {
        if (auto ddf = find(entry, 0x9D)) {
            ddfs.push_back(ddf->value);
            return;
        }
        auto aid = find(entry, 0x4F);
        if (!aid || !acceptedAid(aid->value, nullptr)) return;
        out.push_back(candidateOf(aid->value, entry));
    };
    for (uint8_t rec = 1; rec != 0; ++rec) {
        const Response rr = send(readRecord(sfi, rec));
        if (rr.sw == 0x6A83 || !rr.ok()) break;
        auto t = parse(rr.data);
        if (!t || t->empty() || (*t)[0].tag != 0x70) return false;
        for (const auto &o : *t) {
            if (o.tag != 0x70) continue;
            if (auto inner = parse(o.value))
                for (const auto &e : *inner)
                    if (e.tag == 0x61) addEntry(e.value);
        }
    }
    return true;
}

std::vector<Candidate> Kernel::candidatesFromPse(bool &pseWorked) {
    std::vector<Candidate> out;
    pseWorked = false;
    const Response r = send(selectByName(iface_ == Interface::Contact ? kPse : kPpse, false));
    noteSelect(r);
    if (!r.ok()) return out;
    if (iface_ == Interface::Contactless) {
        // PPSE: the entries stand in the FCI's issuer discretionary data.
        auto bf0c = find(r.data, 0xBF0C);
        if (!bf0c) return out;
        pseWorked = true;
        if (auto level = parse(bf0c->value)) {
            for (const auto &t : *level) {
                if (t.tag != 0x61) continue;
                auto aid = find(t.value, 0x4F);
                if (aid && acceptedAid(aid->value, nullptr)) out.push_back(candidateOf(aid->value, t.value));
            }
        }
        return out;
    }
    auto sfi = find(r.data, 0x88);
    if (!sfi || sfi->value.size() != 1) return out;
    std::vector<Bytes> ddfs, followed;
    if (!readDirectory(sfi->value[0], out, ddfs)) {
        out.clear();  // a broken directory: use the list of AIDs instead
        return out;
    }
    pseWorked = true;
    // The directories the PSE names (DDF entries), each once.
    for (size_t i = 0; i < ddfs.size() && followed.size() + 1 < kMaxDirectories; ++i) {
        if (std::find(followed.begin(), followed.end(), ddfs[i]) != followed.end()) continue;
        followed.push_back(ddfs[i]);
        const Response d = send(selectByName(ddfs[i], false));
        noteSelect(d);
        if (cardBlocked_) return {};
        auto dsfi = d.ok() ? find(d.data, 0x88) : std::nullopt;
        if (!dsfi || dsfi->value.size() != 1) continue;
        std::vector<Candidate> more;
        if (readDirectory(dsfi->value[0], more, ddfs)) out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::vector<Candidate> Kernel::candidatesFromList() {
    std::vector<Candidate> out;
    for (const auto &s : params_.aids) {
        bool next = false;
        for (int n = 0; n < 8; ++n) {
            const Response r = send(selectByName(s.aid, next));
            noteSelect(r);
            if (cardBlocked_) return {};
            if (!r.delivered || (r.sw != 0x9000 && r.sw != 0x6283)) break;
            if (r.sw == 0x6283) appBlocked_ = true;
            auto df = find(r.data, 0x84);
            if (r.sw == 0x9000 && df) {
                const bool exact = df->value == s.aid;
                if (exact || (s.partialMatch && startsWith(df->value, s.aid)))
                    out.push_back(candidateOf(df->value, r.data));
                if (exact) break;
            }
            if (!s.partialMatch) break;
            next = true;
        }
    }
    return out;
}

bool Kernel::selectApplication(std::vector<Candidate> &candidates, std::string &why, bool &cancelled) {
    cancelled = false;
    while (!candidates.empty()) {
        size_t pick = 0;
        const bool ask = iface_ == Interface::Contact && (candidates.size() > 1 || candidates[0].needsConfirmation);
        if (ask) {
            const int chosen = ui_.chooseApplication(candidates);
            if (chosen < 0 || static_cast<size_t>(chosen) >= candidates.size()) {
                cancelled = true;
                why = "Cancelled";
                return false;
            }
            pick = static_cast<size_t>(chosen);
        }
        const Candidate c = candidates[pick];
        const Response r = send(selectByName(c.aid, false));
        noteSelect(r);
        if (cardBlocked_) {
            why = "Card blocked";
            return false;
        }
        if (r.delivered && r.sw == 0x6283) appBlocked_ = true;
        auto fci = r.ok() ? find(r.data, 0x6F) : std::nullopt;
        auto df = fci ? find(fci->value, 0x84) : std::nullopt;
        if (!df || !startsWith(df->value, c.aid)) {
            // This one cannot be selected: the next candidate.
            candidates.erase(candidates.begin() + static_cast<long>(pick));
            continue;
        }
        if (auto flat = flatten(fci->value)) {
            for (const auto &t : *flat) card_[t.tag] = t.value;
        }
        card_[0x84] = df->value;
        card_[0x4F] = df->value;
        if (card_.count(0x50) == 0 && !c.label.empty()) card_[0x50] = Bytes(c.label.begin(), c.label.end());
        acceptedAid(df->value, &selectedAid_);
        // The candidate leaves the list: selection comes back here only when
        // initiation refused it.
        candidates.erase(candidates.begin() + static_cast<long>(pick));
        return true;
    }
    why = "No application";
    return false;
}

}  // namespace emv
