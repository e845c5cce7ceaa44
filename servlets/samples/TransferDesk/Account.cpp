/*
 * Builds the sample account from the preset customer constants and fixed address lines; the order
 * given here is the order fieldNames reports.
 */
#include "Account.h"

#include <string>

Account::Account()
    : SampleAccount({{"Key1", presetKey1},
                     {"Name", presetName},
                     {"Surname", presetSurname},
                     {"Address1", "Lindenweg 7"},
                     {"Address2", "Freiburg"},
                     {"Address3", "79098 Freiburg"}},
                    {"Get Account" + std::string(56, '-'), "Set Account", "Create Account"}) {}
