/*
 * Gives SampleAccount the seven preset fields of the sample account and three request names. Key1,
 * Name and Surname are the presets that BankDetails also receives.
 */
#include "BillingAccount.h"

BillingAccount::BillingAccount()
    : SampleAccount({{"Key1", presetKey1},
                     {"Name", presetName},
                     {"Surname", presetSurname},
                     {"Address1", "12 Harbour Street"},
                     {"Address2", "Portsmouth"},
                     {"Address3", "United Kingdom"},
                     {"Status", "Active"}},
                    {"Get BillingAccount in Con2", "Set BillingAccount", "Create BillingAccount"}) {}
