#pragma once
// A small shop floor whose wage state after any call can be told exactly: 40 daily work reports
// at a centre paid by time and one paid by piece. An edit call k sets every report to price
// k/100 and pay mode (k/2)%2; a pricing call sets them from the centre and process prices. The
// wage invariants hold row by row in every committed state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/account.h"
#include "support/integrity.h"

namespace sf::test {

struct WageRow {
    int64_t id;
    int payMode;
    ado::Decimal useTime, qty, price, amt, taxAmt, taxRate;
    std::string center;
};

void seedWorkload(Account& a);
std::vector<WageRow> readRows(Account& a);
// The recordset an edit call k hands over: every report, standing on its first record.
RecordsetPtr editRecordset(Account& a, int k);
ado::Decimal editPrice(int k);
int editPayMode(int k);

// Amt and TaxAmt of every row agree with its pay mode, price, time, quantity and tax rate.
void expectWageInvariants(const std::vector<WageRow>& rows);
// Every row as edit call k leaves it.
bool isEditState(const std::vector<WageRow>& rows, int k);
// Every row as pricing leaves it, with `processPrice` for the piece-paid centre.
bool isPricedState(const std::vector<WageRow>& rows, const ado::Decimal& processPrice);

CallResult editCall(Account& a, int k);
CallResult priceCall(Account& a);
CallResult processPriceCall(Account& a, const ado::Decimal& price);

}  // namespace sf::test
