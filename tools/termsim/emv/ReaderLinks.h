// Card links over the library's exported card calls: the contact card
// (Zel_ICCardReaderTranceiveData) and the contactless card
// (Zel_PICCardReaderTransceiveData) of whatever back end the device type
// selects.
#pragma once

#include "Apdu.h"

namespace emv {

class ContactCardLink : public CardLink {
public:
    bool transmit(const Bytes &command, Bytes &response) override;
};

class ContactlessCardLink : public CardLink {
public:
    bool transmit(const Bytes &command, Bytes &response) override;
};

}  // namespace emv
