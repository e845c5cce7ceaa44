// The "Account" object of TransferDesk: a sample account of six fields
// (Key1, Name, Surname, Address1-3) in place of an account database. See
// SampleAccount for what its methods do.
#pragma once

#include "SampleAccount.h"

class Account : public SampleAccount {
public:
    // The sample customer, which the bank details repeat.
    static constexpr const char* presetKey1 = "001";
    static constexpr const char* presetName = "Jonas";
    static constexpr const char* presetSurname = "Berger";

    Account();
};
