#!/usr/bin/env python3
"""Writes sqlite.sql and postgres.sql from one table list, so that both backends always have the
same tables, columns, keys and indexes. Run it after changing the list and commit its output."""
import os

tables = [
    ("MF_Shop", [("ID", "t20", True), ("Name", "t40")], None),
    ("SF_Center", [("ID", "t20", True), ("Name", "t40"), ("ShopID", "t20"), ("PayMode", "int"),
                   ("Price", "num"), ("Priority", "int"), ("Labor", "num"), ("FixFee", "num"),
                   ("VarFee", "num")], None),
    ("SF_Routing", [("ID", "t20", True), ("Name", "t40"), ("BatchQty", "num")], None),
    ("SF_Process", [("RouteID", "t20"), ("ProcID", "t20"), ("ProcName", "t40"), ("CenterID", "t20"),
                    ("SetupTime", "num"), ("WorkTime", "num"), ("EngNum", "num"), ("EmpNum", "num"),
                    ("Price", "num")], "RouteID, ProcID"),
    ("FD_Article", [("ID", "intpk", True), ("ArtCode", "t40"), ("Name", "t80"), ("MeasID", "t10"),
                    ("CateID", "t20")], None),
    ("FD_ArtPlan", [("ID", "int", True), ("RouteID", "t20"), ("Type", "int")], None),
    ("FD_ArtCost", [("ID", "int", True), ("SelfLabor", "amt"), ("SelfOverhead", "amt")], None),
    ("FD_Dept", [("ID", "t20", True), ("Name", "t40")], None),
    ("HR_EmpBase", [("ID", "t20", True), ("Name", "t40"), ("DeptID", "t20")], None),
    ("MF_Order", [("BillID", "t20", True), ("ShopID", "t20"), ("Checker", "t40")], None),
    ("MF_OrdDetail", [("BillID", "t20"), ("SortID", "t10"), ("ArtID", "int"), ("Qty", "num"),
                      ("BegDate", "date"), ("EndDate", "date"), ("EndFlag", "int"),
                      ("SerialNo", "t40"), ("Memo", "t200"), ("InQty", "num"),
                      ("MateDesc", "t200"), ("ProcDesc", "t200")], "BillID, SortID"),
    ("SF_WkBill", [("ID", "intpk", True), ("BillID", "t20"), ("SortID", "t10"), ("CenterID", "t20"),
                   ("ProcID", "t20"), ("ProcName", "t40"), ("Qty", "num"), ("BeginDate", "date"),
                   ("EndDate", "date"), ("SetupTime", "num"), ("Worktime", "num"),
                   ("Memo", "t200"), ("ArriveTime", "num"), ("PrevCenter", "t20"),
                   ("NextCenter", "t20"), ("Priority", "num"), ("EndFlag", "int"),
                   ("ProcTime", "num"), ("ProcCount", "num"), ("PlanEmpNum", "int")], None),
    ("SF_WkDaily", [("ID", "intpk", True), ("Date", "date"), ("CenterID", "t20"),
                    ("WkBillID", "int"), ("Qty", "num"), ("WsQty", "num"), ("UseTime", "num"),
                    ("Worker", "t200"), ("Memo", "t200"), ("Checker", "t40"),
                    ("MakerName", "t40"), ("PayMode", "int"), ("Price", "num"), ("Amt", "amt"),
                    ("TaxAmt", "amt"), ("TaxRate", "num"), ("LotNo", "t40"), ("LastWkID", "int"),
                    ("LastLotNo", "t40")], None),
    # The user component's tables: users with their language and password hash, and one row per
    # right code granted.
    ("SM_User", [("ID", "t20", True), ("Name", "t40"), ("Lang", "t10"),
                 ("PasswordHash", "t200")], None),
    ("SM_UserRight", [("UserID", "t20"), ("RightID", "t20")], "UserID, RightID"),
    # The audit trail (docs/audit.md): one entry per update call that changed rows, and one row
    # per row it changed, with the old and new values of the columns its method writes (those
    # of the other methods stay null). Written by the component only, never changed.
    ("SF_AuditEntry", [("ID", "intpk", True), ("Time", "date"), ("Account", "t63"),
                       ("UserID", "t20"), ("Method", "t40"), ("Arguments", "text")], None),
    ("SF_AuditRow", [("EntryID", "int"), ("TableName", "t40"), ("KeyID", "int"),
                     ("RouteID", "t20"), ("ProcID", "t20")]
     + [(age + col, kind) for col, kind in (("PayMode", "int"), ("Price", "num"), ("Amt", "amt"),
                                            ("TaxAmt", "amt"), ("Priority", "num"),
                                            ("SelfLabor", "amt"), ("SelfOverhead", "amt"),
                                            ("WorkTime", "num"))
        for age in ("Old", "New")], None),
    # The host's record of the tokens it has ended: every token of the user issued before
    # EndedBefore (milliseconds since 1970-01-01 UTC) is over, whatever the user's password and
    # rights are now. Written by the host when it sees what a user's tokens rest on change, read
    # with the user's standing, so that a restart or another host sharing the token key keeps
    # the tokens ended.
    ("SF_TokenEnd", [("UserID", "t20", True), ("EndedBefore", "bigint")], None),
]

indexes = [
    ("IX_SF_WkDaily_Date", "SF_WkDaily", "Date"),
    ("IX_SF_WkDaily_Center", "SF_WkDaily", "CenterID, Date"),
    ("IX_SF_WkDaily_WkBill", "SF_WkDaily", "WkBillID"),
    ("IX_SF_WkDaily_Last", "SF_WkDaily", "LastWkID, LastLotNo"),
    ("IX_SF_WkDaily_Worker", "SF_WkDaily", "Worker"),
    ("IX_SF_WkBill_Center", "SF_WkBill", "CenterID"),
    ("IX_SF_WkBill_Line", "SF_WkBill", "BillID, SortID"),
    ("IX_SF_WkBill_Begin", "SF_WkBill", "BeginDate"),
    ("IX_MF_OrdDetail_Begin", "MF_OrdDetail", "BegDate"),
    ("IX_MF_OrdDetail_End", "MF_OrdDetail", "EndDate"),
    ("IX_SF_Process_Center", "SF_Process", "CenterID"),
    ("IX_FD_ArtPlan_Route", "FD_ArtPlan", "RouteID"),
    ("IX_FD_Article_Code", "FD_Article", "ArtCode"),
    ("IX_HR_EmpBase_Dept", "HR_EmpBase", "DeptID"),
    ("IX_SF_AuditEntry_Time", "SF_AuditEntry", "Time"),
    ("IX_SF_AuditRow_Entry", "SF_AuditRow", "EntryID"),
    ("IX_SF_AuditRow_Key", "SF_AuditRow", "KeyID"),
]

DATE_FORMAT = "'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'"


def coltype(kind, backend):
    if kind == "text":
        return "TEXT"
    if kind.startswith("t"):
        return f"VARCHAR({kind[1:]}) COLLATE NOCASE" if backend == "sqlite" else "CITEXT"
    return {
        ("int", "sqlite"): "INTEGER", ("int", "pg"): "INTEGER",
        ("bigint", "sqlite"): "INTEGER", ("bigint", "pg"): "BIGINT",
        ("intpk", "sqlite"): "INTEGER", ("intpk", "pg"): "INTEGER GENERATED BY DEFAULT AS IDENTITY",
        ("num", "sqlite"): "DECIMAL BLOB(19,6)", ("num", "pg"): "NUMERIC(19,6)",
        ("amt", "sqlite"): "DECIMAL BLOB(18,2)", ("amt", "pg"): "NUMERIC(18,2)",
        ("date", "sqlite"): "DATETIME", ("date", "pg"): "TIMESTAMP(0)",
    }[(kind, backend)]


def render(backend):
    out = ["-- Account database of the shop-floor component, written by generate.py from one",
           "-- table list shared with the other backend. Text compares without regard to ASCII",
           "-- letter case on both (NOCASE in SQLite, citext in PostgreSQL). Decimals are numeric in",
           "-- PostgreSQL. In SQLite a DECIMAL BLOB(p,s) column has no affinity: the program stores",
           "-- a decimal as an INTEGER or REAL wherever a double holds it exactly and as its text",
           "-- otherwise, so that every SQLite client reads, orders and sums it as a number. No",
           "-- schema object names a function or collation of the program's own."]
    if backend == "pg":
        out.append("CREATE EXTENSION IF NOT EXISTS citext;")
    for name, cols, pk in tables:
        lines = []
        for c in cols:
            cname, kind, key = c[0], c[1], len(c) > 2 and c[2]
            line = f"    {cname} {coltype(kind, backend)}"
            if key:
                line += " NOT NULL PRIMARY KEY"
            if kind == "date" and backend == "sqlite":
                # Dates are text in one fixed form, so that comparisons with bound dates hold.
                line += f" CHECK ({cname} IS NULL OR {cname} GLOB {DATE_FORMAT})"
            lines.append(line)
        if pk:
            lines.append(f"    PRIMARY KEY ({pk})")
        out.append(f"CREATE TABLE {name} (\n" + ",\n".join(lines) + "\n);")
    for ix, tbl, cols in indexes:
        out.append(f"CREATE INDEX {ix} ON {tbl} ({cols});")
    return "\n".join(out) + "\n"


here = os.path.dirname(os.path.abspath(__file__))
for backend, fname in (("sqlite", "sqlite.sql"), ("pg", "postgres.sql")):
    with open(os.path.join(here, fname), "w") as f:
        f.write(render(backend))
