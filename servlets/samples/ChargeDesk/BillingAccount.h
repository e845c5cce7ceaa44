// The "BillingAccount" object of ChargeDesk: a sample billing account of
// seven fields (Key1, Name, Surname, Address1-3, Status) in place of a
// billing system. See SampleAccount for what its methods do.
#pragma once

#include "SampleAccount.h"

class BillingAccount : public SampleAccount {
public:
    // The sample customer, which the bank details repeat.
    static constexpr const char* presetKey1 = "0003";
    static constexpr const char* presetName = "Maria";
    static constexpr const char* presetSurname = "Lindqvist";

    BillingAccount();
};
