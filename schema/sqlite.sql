-- Account database of the shop-floor component, written by generate.py from one
-- table list shared with the other backend. Text compares without regard to ASCII
-- letter case on both (NOCASE in SQLite, citext in PostgreSQL). Decimals are numeric in
-- PostgreSQL. In SQLite a DECIMAL BLOB(p,s) column has no affinity: the program stores
-- a decimal as an INTEGER or REAL wherever a double holds it exactly and as its text
-- otherwise, so that every SQLite client reads, orders and sums it as a number. No
-- schema object names a function or collation of the program's own.
CREATE TABLE MF_Shop (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE
);
CREATE TABLE SF_Center (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE,
    ShopID VARCHAR(20) COLLATE NOCASE,
    PayMode INTEGER,
    Price DECIMAL BLOB(19,6),
    Priority INTEGER,
    Labor DECIMAL BLOB(19,6),
    FixFee DECIMAL BLOB(19,6),
    VarFee DECIMAL BLOB(19,6)
);
CREATE TABLE SF_Routing (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE,
    BatchQty DECIMAL BLOB(19,6)
);
CREATE TABLE SF_Process (
    RouteID VARCHAR(20) COLLATE NOCASE,
    ProcID VARCHAR(20) COLLATE NOCASE,
    ProcName VARCHAR(40) COLLATE NOCASE,
    CenterID VARCHAR(20) COLLATE NOCASE,
    SetupTime DECIMAL BLOB(19,6),
    WorkTime DECIMAL BLOB(19,6),
    EngNum DECIMAL BLOB(19,6),
    EmpNum DECIMAL BLOB(19,6),
    Price DECIMAL BLOB(19,6),
    PRIMARY KEY (RouteID, ProcID)
);
CREATE TABLE FD_Article (
    ID INTEGER NOT NULL PRIMARY KEY,
    ArtCode VARCHAR(40) COLLATE NOCASE,
    Name VARCHAR(80) COLLATE NOCASE,
    MeasID VARCHAR(10) COLLATE NOCASE,
    CateID VARCHAR(20) COLLATE NOCASE
);
CREATE TABLE FD_ArtPlan (
    ID INTEGER NOT NULL PRIMARY KEY,
    RouteID VARCHAR(20) COLLATE NOCASE,
    Type INTEGER
);
CREATE TABLE FD_ArtCost (
    ID INTEGER NOT NULL PRIMARY KEY,
    SelfLabor DECIMAL BLOB(18,2),
    SelfOverhead DECIMAL BLOB(18,2)
);
CREATE TABLE FD_Dept (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE
);
CREATE TABLE HR_EmpBase (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE,
    DeptID VARCHAR(20) COLLATE NOCASE
);
CREATE TABLE MF_Order (
    BillID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    ShopID VARCHAR(20) COLLATE NOCASE,
    Checker VARCHAR(40) COLLATE NOCASE
);
CREATE TABLE MF_OrdDetail (
    BillID VARCHAR(20) COLLATE NOCASE,
    SortID VARCHAR(10) COLLATE NOCASE,
    ArtID INTEGER,
    Qty DECIMAL BLOB(19,6),
    BegDate DATETIME CHECK (BegDate IS NULL OR BegDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    EndDate DATETIME CHECK (EndDate IS NULL OR EndDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    EndFlag INTEGER,
    SerialNo VARCHAR(40) COLLATE NOCASE,
    Memo VARCHAR(200) COLLATE NOCASE,
    InQty DECIMAL BLOB(19,6),
    MateDesc VARCHAR(200) COLLATE NOCASE,
    ProcDesc VARCHAR(200) COLLATE NOCASE,
    PRIMARY KEY (BillID, SortID)
);
CREATE TABLE SF_WkBill (
    ID INTEGER NOT NULL PRIMARY KEY,
    BillID VARCHAR(20) COLLATE NOCASE,
    SortID VARCHAR(10) COLLATE NOCASE,
    CenterID VARCHAR(20) COLLATE NOCASE,
    ProcID VARCHAR(20) COLLATE NOCASE,
    ProcName VARCHAR(40) COLLATE NOCASE,
    Qty DECIMAL BLOB(19,6),
    BeginDate DATETIME CHECK (BeginDate IS NULL OR BeginDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    EndDate DATETIME CHECK (EndDate IS NULL OR EndDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    SetupTime DECIMAL BLOB(19,6),
    Worktime DECIMAL BLOB(19,6),
    Memo VARCHAR(200) COLLATE NOCASE,
    ArriveTime DECIMAL BLOB(19,6),
    PrevCenter VARCHAR(20) COLLATE NOCASE,
    NextCenter VARCHAR(20) COLLATE NOCASE,
    Priority DECIMAL BLOB(19,6),
    EndFlag INTEGER,
    ProcTime DECIMAL BLOB(19,6),
    ProcCount DECIMAL BLOB(19,6),
    PlanEmpNum INTEGER
);
CREATE TABLE SF_WkDaily (
    ID INTEGER NOT NULL PRIMARY KEY,
    Date DATETIME CHECK (Date IS NULL OR Date GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CenterID VARCHAR(20) COLLATE NOCASE,
    WkBillID INTEGER,
    Qty DECIMAL BLOB(19,6),
    WsQty DECIMAL BLOB(19,6),
    UseTime DECIMAL BLOB(19,6),
    Worker VARCHAR(200) COLLATE NOCASE,
    Memo VARCHAR(200) COLLATE NOCASE,
    Checker VARCHAR(40) COLLATE NOCASE,
    MakerName VARCHAR(40) COLLATE NOCASE,
    PayMode INTEGER,
    Price DECIMAL BLOB(19,6),
    Amt DECIMAL BLOB(18,2),
    TaxAmt DECIMAL BLOB(18,2),
    TaxRate DECIMAL BLOB(19,6),
    LotNo VARCHAR(40) COLLATE NOCASE,
    LastWkID INTEGER,
    LastLotNo VARCHAR(40) COLLATE NOCASE
);
CREATE TABLE SM_User (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE,
    Lang VARCHAR(10) COLLATE NOCASE,
    PasswordHash VARCHAR(200) COLLATE NOCASE
);
CREATE TABLE SM_UserRight (
    UserID VARCHAR(20) COLLATE NOCASE,
    RightID VARCHAR(20) COLLATE NOCASE,
    PRIMARY KEY (UserID, RightID)
);
CREATE TABLE SF_AuditEntry (
    ID INTEGER NOT NULL PRIMARY KEY,
    Time DATETIME CHECK (Time IS NULL OR Time GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    Account VARCHAR(63) COLLATE NOCASE,
    UserID VARCHAR(20) COLLATE NOCASE,
    Method VARCHAR(40) COLLATE NOCASE,
    Arguments TEXT
);
CREATE TABLE SF_AuditRow (
    EntryID INTEGER,
    TableName VARCHAR(40) COLLATE NOCASE,
    KeyID INTEGER,
    RouteID VARCHAR(20) COLLATE NOCASE,
    ProcID VARCHAR(20) COLLATE NOCASE,
    OldPayMode INTEGER,
    NewPayMode INTEGER,
    OldPrice DECIMAL BLOB(19,6),
    NewPrice DECIMAL BLOB(19,6),
    OldAmt DECIMAL BLOB(18,2),
    NewAmt DECIMAL BLOB(18,2),
    OldTaxAmt DECIMAL BLOB(18,2),
    NewTaxAmt DECIMAL BLOB(18,2),
    OldPriority DECIMAL BLOB(19,6),
    NewPriority DECIMAL BLOB(19,6),
    OldSelfLabor DECIMAL BLOB(18,2),
    NewSelfLabor DECIMAL BLOB(18,2),
    OldSelfOverhead DECIMAL BLOB(18,2),
    NewSelfOverhead DECIMAL BLOB(18,2),
    OldWorkTime DECIMAL BLOB(19,6),
    NewWorkTime DECIMAL BLOB(19,6)
);
CREATE TABLE SF_TokenEnd (
    UserID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    EndedBefore INTEGER
);
CREATE INDEX IX_SF_WkDaily_Date ON SF_WkDaily (Date);
CREATE INDEX IX_SF_WkDaily_Center ON SF_WkDaily (CenterID, Date);
CREATE INDEX IX_SF_WkDaily_WkBill ON SF_WkDaily (WkBillID);
CREATE INDEX IX_SF_WkDaily_Last ON SF_WkDaily (LastWkID, LastLotNo);
CREATE INDEX IX_SF_WkDaily_Worker ON SF_WkDaily (Worker);
CREATE INDEX IX_SF_WkBill_Center ON SF_WkBill (CenterID);
CREATE INDEX IX_SF_WkBill_Line ON SF_WkBill (BillID, SortID);
CREATE INDEX IX_SF_WkBill_Begin ON SF_WkBill (BeginDate);
CREATE INDEX IX_MF_OrdDetail_Begin ON MF_OrdDetail (BegDate);
CREATE INDEX IX_MF_OrdDetail_End ON MF_OrdDetail (EndDate);
CREATE INDEX IX_SF_Process_Center ON SF_Process (CenterID);
CREATE INDEX IX_FD_ArtPlan_Route ON FD_ArtPlan (RouteID);
CREATE INDEX IX_FD_Article_Code ON FD_Article (ArtCode);
CREATE INDEX IX_HR_EmpBase_Dept ON HR_EmpBase (DeptID);
CREATE INDEX IX_SF_AuditEntry_Time ON SF_AuditEntry (Time);
CREATE INDEX IX_SF_AuditRow_Entry ON SF_AuditRow (EntryID);
CREATE INDEX IX_SF_AuditRow_Key ON SF_AuditRow (KeyID);
