// Initiate application processing (GET PROCESSING OPTIONS) and read
// application data (the records the AFL names).
#include <algorithm>

#include "KernelSupport.h"

namespace emv {

using namespace kernel_detail;

bool Kernel::initiate(std::string &why, bool &retrySelection) {
    retrySelection = false;
    Bytes pdolData;
    if (auto pdol = card_.find(0x9F38); pdol != card_.end()) {
        auto dol = parseDol(pdol->second, kMaxPdolData);
        if (!dol) {
            why = "Bad PDOL";
            return false;
        }
        pdolData = buildDol(*dol, term_);
    }
    pdolData_ = pdolData;
    const Response r = send(getProcessingOptions(pdolData));
    if (r.delivered && r.sw == 0x6985) {
        retrySelection = true;  // conditions of use not satisfied: try another application
        why = "Not accepted";
        return false;
    }
    if (!r.ok()) {
        why = r.delivered ? "GPO " + swText(r.sw) : "Card removed";
        return false;
    }
    auto top = parse(r.data);
    if (!top || top->size() != 1) {
        why = "Bad GPO answer";
        return false;
    }
    const Tlv &t = (*top)[0];
    Bytes aip, afl;
    if (t.tag == 0x80) {
        if (t.value.size() < 2 || (t.value.size() - 2) % 4 != 0) {
            why = "Bad GPO answer";
            return false;
        }
        aip = slice(t.value, 0, 2);
        afl = slice(t.value, 2, t.value.size());
    } else if (t.tag == 0x77) {
        auto flat = flatten(t.value);
        if (!flat) {
            why = "Bad GPO answer";
            return false;
        }
        for (const auto &o : *flat) card_[o.tag] = o.value;
        aip = card_[0x82];
        afl = card_[0x94];
    } else {
        why = "Bad GPO answer";
        return false;
    }
    if (aip.size() != 2 || afl.empty() || afl.size() % 4 != 0) {
        why = "ICC data missing";
        return false;
    }
    card_[0x82] = aip;
    card_[0x94] = afl;
    return true;
}

bool Kernel::readRecords(std::string &why) {
    const Bytes afl = card_[0x94];
    // A tag the FCI or the GPO answer gave may stand in a record again;
    // only a repeat within the records is a duplicate.
    std::map<Tag, bool> seen;
    for (size_t i = 0; i + 4 <= afl.size(); i += 4) {
        const uint8_t sfi = afl[i] >> 3, first = afl[i + 1], last = afl[i + 2], odaCount = afl[i + 3];
        if (sfi < 1 || sfi > 30 || first < 1 || last < first || odaCount > last - first + 1) {
            why = "Bad AFL";
            return false;
        }
        for (unsigned rec = first; rec <= last; ++rec) {
            const Response r = send(readRecord(sfi, static_cast<uint8_t>(rec)));
            if (!r.ok()) {
                why = r.delivered ? "READ RECORD " + swText(r.sw) : "Card removed";
                return false;
            }
            auto top = parse(r.data);
            const bool isTemplate = top && top->size() == 1 && (*top)[0].tag == 0x70;
            if (sfi <= 10 && !isTemplate) {
                why = "Bad record";
                return false;
            }
            if (rec - first < odaCount) {
                if (sfi <= 10) {
                    staticData_.insert(staticData_.end(), (*top)[0].value.begin(), (*top)[0].value.end());
                } else {
                    if (!isTemplate) staticDataBad_ = true;
                    staticData_.insert(staticData_.end(), r.data.begin(), r.data.end());
                }
            }
            if (!isTemplate) continue;
            auto flat = flatten((*top)[0].value);
            if (!flat) {
                why = "Bad record";
                return false;
            }
            for (const auto &t : *flat) {
                if (seen[t.tag]) {
                    why = "Duplicate " + tagName(t.tag);
                    return false;
                }
                seen[t.tag] = true;
                card_[t.tag] = t.value;
            }
        }
    }
    std::vector<Tag> mandatory{0x5A, 0x5F24, 0x8C};
    if (iface_ == Interface::Contact) mandatory.push_back(0x8D);
    for (Tag t : mandatory) {
        if (card_.count(t) == 0) {
            setTvr(1, 0x20);
            why = "ICC data missing (" + tagName(t) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace emv
