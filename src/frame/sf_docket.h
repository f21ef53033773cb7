/*
 * Gives callers one calling pattern for reading and changing an account's data: vstrDB names the
 * account whose registry settings supply the connection, and vstrErr carries back the text of a
 * refusal or failure. runQuery calls back into SF_Docket for the language and a read right before
 * a report's statements run. runUpdate tests for a transaction and then asks SF_DocketE for the
 * matching edit right. Answers other than recordsets come back through reference parameters.
 */
#pragma once
// The component's two classes. SF_Docket answers the report queries and the rights and
// language questions; SF_DocketE performs the updates inside a transaction. Neither keeps
// anything between calls: each method does one whole job from its guards to its vote.

#include <string>

#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"

namespace sf::frame {

using ado::Date;
using ado::RecordsetPtr;
using ado::VARIANT_BOOL;

// A false from SetPriority, UpdateBomCost, SetWkPrice, EditWkPrice or UpdateProcPrice of this
// class says nothing about rights or data. Code that is to change rows has to call SF_DocketE
// instead.
class SF_Docket {
  public:
    // For a query that goes through runQuery, null means refused or failed; a statement that
    // merely finds no rows still gives a recordset. Test the pointer before reading rows.
    RecordsetPtr WorkCardRst(int32_t vlngOption, Date vdtmBegin, Date vdtmEnd,
                             const std::string& vstrShopID, const std::string& vstrCenterID,
                             const std::string& vstrBillID, const std::string& vstrDB,
                             std::string& vstrErr);
    RecordsetPtr ShopRst(const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr CenterRst(const std::string& vstrDB, std::string& vstrErr);
    // The return value says whether the check could be made, vblnRead what it found. runQuery
    // therefore writes message 10030 only for true with VARIANT_FALSE; after a false return it
    // leaves vstrErr as this method left it.
    bool CheckRight(VARIANT_BOOL& vblnRead, const std::string& vstrDB, std::string& vstrErr);
    // runQuery calls this before the rights check because the refusal text depends on vstrLang;
    // false ends the query before any right is asked.
    bool GetUserLang(std::string& vstrLang, const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr WkDailyQueryRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                                 const std::string& vstrBillID, const std::string& vstrProcName,
                                 const std::string& vstrArtCode, const std::string& vstrWorker,
                                 const std::string& vstrMaker, const std::string& vstrDB,
                                 std::string& vstrErr);
    RecordsetPtr WkSingleDetailRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                                   const std::string& vstrWorker, const std::string& vstrArtName,
                                   const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr WkSingleDateRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrWorker,
                                 const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr WkCenterDateRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                                 const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr WkSingleTotalRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrDeptID,
                                  const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr CenterQtyDiffRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                                  VARIANT_BOOL vblnMore, const std::string& vstrDB,
                                  std::string& vstrErr);
    RecordsetPtr WorkerNumDiffRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                                  VARIANT_BOOL vblnMore, const std::string& vstrDB,
                                  std::string& vstrErr);
    RecordsetPtr CostAnalystRst(const std::string& vstrArtCode, const std::string& vstrDB,
                                std::string& vstrErr);
    // vstrArtCode is a non-const reference here, unlike in CostAnalystRst, so the method can
    // rewrite the caller's string: pass a copy where the original is still needed.
    bool ArtBaseInfo(std::string& vstrArtCode, int32_t& vlngArtID, std::string& vstrArtName,
                     std::string& vstrMeasID, const std::string& vstrDB, std::string& vstrErr);
    bool UpdateBomCost(const std::string& vstrArtCode, const std::string& vstrDB,
                       std::string& vstrErr);
    bool SetWkPrice(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                    const std::string& vstrWorker, const std::string& vstrDB, std::string& vstrErr);
    bool EditWkPrice(const RecordsetPtr& vrstDetail, const std::string& vstrDB,
                     std::string& vstrErr);
    bool PriceEditRight(VARIANT_BOOL& vblnEdit, const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr RoutingArticleRst(const std::string& vstrBegID, const std::string& vstrEndID,
                                   const std::string& vstrDB, std::string& vstrErr);
    bool SetPriority(const std::string& vstrCenterID, const std::string& vstrDB,
                     std::string& vstrErr);
    RecordsetPtr RoutingPriceRst(const std::string& vstrCenterID, const std::string& vstrBegID,
                                 const std::string& vstrEndID, const std::string& vstrDB,
                                 std::string& vstrErr);
    bool UpdateProcPrice(const RecordsetPtr& vrstDetail, const std::string& vstrDB,
                         std::string& vstrErr);
    // Fills two flags in one call. runQuery decides on vblnRead alone, so a user who may read but
    // not edit still gets the rows.
    bool ProcPriceEditRight(VARIANT_BOOL& vblnRead, VARIANT_BOOL& vblnEdit,
                            const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr WorkerCheckRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                                const std::string& vstrDB, std::string& vstrErr);
    RecordsetPtr ArtProcessRst(const std::string& vstrArtCateID, const std::string& vstrArticle,
                               const std::string& vstrDB, std::string& vstrErr);
};

// The caller must arrange a transaction first: runUpdate refuses with message 10020 outside one,
// before it asks for any right.
class SF_DocketE {
  public:
    bool SetPriority(const std::string& vstrCenterID, const std::string& vstrDB,
                     std::string& vstrErr);
    bool UpdateBomCost(const std::string& vstrArtCode, const std::string& vstrDB,
                       std::string& vstrErr);
    bool SetWkPrice(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                    const std::string& vstrWorker, const std::string& vstrDB, std::string& vstrErr);
    // The const covers the shared pointer, not the recordset behind it: work done through
    // vrstDetail acts on the caller's own object.
    bool EditWkPrice(const RecordsetPtr& vrstDetail, const std::string& vstrDB,
                     std::string& vstrErr);
    bool UpdateProcPrice(const RecordsetPtr& vrstDetail, const std::string& vstrDB,
                         std::string& vstrErr);
    bool UpdateProcWkTime(const std::string& vstrDB, std::string& vstrErr);

    // The private rights checks of the update methods.
    bool CheckRight(VARIANT_BOOL& flag, const std::string& vstrDB, std::string& vstrErr);
    // On a false return runUpdate stops with whatever text is in vstrErr; on true with a zero flag
    // it writes a fixed refusal that does not depend on the language.
    bool CostEditRight(VARIANT_BOOL& flag, const std::string& vstrDB, std::string& vstrErr);
    bool PriceEditRight(VARIANT_BOOL& flag, const std::string& vstrDB, std::string& vstrErr);
    bool ProcEditRight(VARIANT_BOOL& flag, const std::string& vstrDB, std::string& vstrErr);
};

// Registers the providers and the component's classes. Call once at start-up (it is safe to call
// again). The sibling components it calls are registered by the program that holds it
// (siblings::registerSiblings()), since they build on this layer.
void initialize();

}  // namespace sf::frame
