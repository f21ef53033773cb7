-- Account database of the shop-floor component, written by generate.py from one
-- table list shared with the other backend. Text compares without regard to ASCII
-- letter case on both (NOCASE in SQLite, citext in PostgreSQL). Decimals are exact on
-- both: numeric in PostgreSQL, decimal text in SQLite, whose arithmetic on them goes
-- through the provider's exact functions.
CREATE TABLE MF_Shop (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE
);
CREATE TABLE SF_Center (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE,
    ShopID VARCHAR(20) COLLATE NOCASE,
    PayMode INTEGER,
    Price DECIMAL TEXT(19,6) COLLATE DECIMAL,
    Priority INTEGER,
    Labor DECIMAL TEXT(19,6) COLLATE DECIMAL,
    FixFee DECIMAL TEXT(19,6) COLLATE DECIMAL,
    VarFee DECIMAL TEXT(19,6) COLLATE DECIMAL
);
CREATE TABLE SF_Routing (
    ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY,
    Name VARCHAR(40) COLLATE NOCASE,
    BatchQty DECIMAL TEXT(19,6) COLLATE DECIMAL
);
CREATE TABLE SF_Process (
    RouteID VARCHAR(20) COLLATE NOCASE,
    ProcID VARCHAR(20) COLLATE NOCASE,
    ProcName VARCHAR(40) COLLATE NOCASE,
    CenterID VARCHAR(20) COLLATE NOCASE,
    SetupTime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    WorkTime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    EngNum DECIMAL TEXT(19,6) COLLATE DECIMAL,
    EmpNum DECIMAL TEXT(19,6) COLLATE DECIMAL,
    Price DECIMAL TEXT(19,6) COLLATE DECIMAL,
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
    SelfLabor DECIMAL TEXT(18,2) COLLATE DECIMAL,
    SelfOverhead DECIMAL TEXT(18,2) COLLATE DECIMAL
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
    Qty DECIMAL TEXT(19,6) COLLATE DECIMAL,
    BegDate DATETIME CHECK (BegDate IS NULL OR BegDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    EndDate DATETIME CHECK (EndDate IS NULL OR EndDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    EndFlag INTEGER,
    SerialNo VARCHAR(40) COLLATE NOCASE,
    Memo VARCHAR(200) COLLATE NOCASE,
    InQty DECIMAL TEXT(19,6) COLLATE DECIMAL,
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
    Qty DECIMAL TEXT(19,6) COLLATE DECIMAL,
    BeginDate DATETIME CHECK (BeginDate IS NULL OR BeginDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    EndDate DATETIME CHECK (EndDate IS NULL OR EndDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    SetupTime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    Worktime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    Memo VARCHAR(200) COLLATE NOCASE,
    ArriveTime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    PrevCenter VARCHAR(20) COLLATE NOCASE,
    NextCenter VARCHAR(20) COLLATE NOCASE,
    Priority DECIMAL TEXT(19,6) COLLATE DECIMAL,
    EndFlag INTEGER,
    ProcTime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    ProcCount DECIMAL TEXT(19,6) COLLATE DECIMAL,
    PlanEmpNum INTEGER
);
CREATE TABLE SF_WkDaily (
    ID INTEGER NOT NULL PRIMARY KEY,
    Date DATETIME CHECK (Date IS NULL OR Date GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CenterID VARCHAR(20) COLLATE NOCASE,
    WkBillID INTEGER,
    Qty DECIMAL TEXT(19,6) COLLATE DECIMAL,
    WsQty DECIMAL TEXT(19,6) COLLATE DECIMAL,
    UseTime DECIMAL TEXT(19,6) COLLATE DECIMAL,
    Worker VARCHAR(200) COLLATE NOCASE,
    Memo VARCHAR(200) COLLATE NOCASE,
    Checker VARCHAR(40) COLLATE NOCASE,
    MakerName VARCHAR(40) COLLATE NOCASE,
    PayMode INTEGER,
    Price DECIMAL TEXT(19,6) COLLATE DECIMAL,
    Amt DECIMAL TEXT(18,2) COLLATE DECIMAL,
    TaxAmt DECIMAL TEXT(18,2) COLLATE DECIMAL,
    TaxRate DECIMAL TEXT(19,6) COLLATE DECIMAL,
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
CREATE TRIGGER SF_Center_Price_insert AFTER INSERT ON SF_Center WHEN dec_unfit(NEW.Price, 19, 6) BEGIN UPDATE SF_Center SET Price = dec_fit(NEW.Price, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_Price_update AFTER UPDATE OF Price ON SF_Center WHEN dec_unfit(NEW.Price, 19, 6) BEGIN UPDATE SF_Center SET Price = dec_fit(NEW.Price, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_Labor_insert AFTER INSERT ON SF_Center WHEN dec_unfit(NEW.Labor, 19, 6) BEGIN UPDATE SF_Center SET Labor = dec_fit(NEW.Labor, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_Labor_update AFTER UPDATE OF Labor ON SF_Center WHEN dec_unfit(NEW.Labor, 19, 6) BEGIN UPDATE SF_Center SET Labor = dec_fit(NEW.Labor, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_FixFee_insert AFTER INSERT ON SF_Center WHEN dec_unfit(NEW.FixFee, 19, 6) BEGIN UPDATE SF_Center SET FixFee = dec_fit(NEW.FixFee, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_FixFee_update AFTER UPDATE OF FixFee ON SF_Center WHEN dec_unfit(NEW.FixFee, 19, 6) BEGIN UPDATE SF_Center SET FixFee = dec_fit(NEW.FixFee, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_VarFee_insert AFTER INSERT ON SF_Center WHEN dec_unfit(NEW.VarFee, 19, 6) BEGIN UPDATE SF_Center SET VarFee = dec_fit(NEW.VarFee, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Center_VarFee_update AFTER UPDATE OF VarFee ON SF_Center WHEN dec_unfit(NEW.VarFee, 19, 6) BEGIN UPDATE SF_Center SET VarFee = dec_fit(NEW.VarFee, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Routing_BatchQty_insert AFTER INSERT ON SF_Routing WHEN dec_unfit(NEW.BatchQty, 19, 6) BEGIN UPDATE SF_Routing SET BatchQty = dec_fit(NEW.BatchQty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Routing_BatchQty_update AFTER UPDATE OF BatchQty ON SF_Routing WHEN dec_unfit(NEW.BatchQty, 19, 6) BEGIN UPDATE SF_Routing SET BatchQty = dec_fit(NEW.BatchQty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_SetupTime_insert AFTER INSERT ON SF_Process WHEN dec_unfit(NEW.SetupTime, 19, 6) BEGIN UPDATE SF_Process SET SetupTime = dec_fit(NEW.SetupTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_SetupTime_update AFTER UPDATE OF SetupTime ON SF_Process WHEN dec_unfit(NEW.SetupTime, 19, 6) BEGIN UPDATE SF_Process SET SetupTime = dec_fit(NEW.SetupTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_WorkTime_insert AFTER INSERT ON SF_Process WHEN dec_unfit(NEW.WorkTime, 19, 6) BEGIN UPDATE SF_Process SET WorkTime = dec_fit(NEW.WorkTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_WorkTime_update AFTER UPDATE OF WorkTime ON SF_Process WHEN dec_unfit(NEW.WorkTime, 19, 6) BEGIN UPDATE SF_Process SET WorkTime = dec_fit(NEW.WorkTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_EngNum_insert AFTER INSERT ON SF_Process WHEN dec_unfit(NEW.EngNum, 19, 6) BEGIN UPDATE SF_Process SET EngNum = dec_fit(NEW.EngNum, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_EngNum_update AFTER UPDATE OF EngNum ON SF_Process WHEN dec_unfit(NEW.EngNum, 19, 6) BEGIN UPDATE SF_Process SET EngNum = dec_fit(NEW.EngNum, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_EmpNum_insert AFTER INSERT ON SF_Process WHEN dec_unfit(NEW.EmpNum, 19, 6) BEGIN UPDATE SF_Process SET EmpNum = dec_fit(NEW.EmpNum, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_EmpNum_update AFTER UPDATE OF EmpNum ON SF_Process WHEN dec_unfit(NEW.EmpNum, 19, 6) BEGIN UPDATE SF_Process SET EmpNum = dec_fit(NEW.EmpNum, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_Price_insert AFTER INSERT ON SF_Process WHEN dec_unfit(NEW.Price, 19, 6) BEGIN UPDATE SF_Process SET Price = dec_fit(NEW.Price, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_Process_Price_update AFTER UPDATE OF Price ON SF_Process WHEN dec_unfit(NEW.Price, 19, 6) BEGIN UPDATE SF_Process SET Price = dec_fit(NEW.Price, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER FD_ArtCost_SelfLabor_insert AFTER INSERT ON FD_ArtCost WHEN dec_unfit(NEW.SelfLabor, 18, 2) BEGIN UPDATE FD_ArtCost SET SelfLabor = dec_fit(NEW.SelfLabor, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER FD_ArtCost_SelfLabor_update AFTER UPDATE OF SelfLabor ON FD_ArtCost WHEN dec_unfit(NEW.SelfLabor, 18, 2) BEGIN UPDATE FD_ArtCost SET SelfLabor = dec_fit(NEW.SelfLabor, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER FD_ArtCost_SelfOverhead_insert AFTER INSERT ON FD_ArtCost WHEN dec_unfit(NEW.SelfOverhead, 18, 2) BEGIN UPDATE FD_ArtCost SET SelfOverhead = dec_fit(NEW.SelfOverhead, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER FD_ArtCost_SelfOverhead_update AFTER UPDATE OF SelfOverhead ON FD_ArtCost WHEN dec_unfit(NEW.SelfOverhead, 18, 2) BEGIN UPDATE FD_ArtCost SET SelfOverhead = dec_fit(NEW.SelfOverhead, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER MF_OrdDetail_Qty_insert AFTER INSERT ON MF_OrdDetail WHEN dec_unfit(NEW.Qty, 19, 6) BEGIN UPDATE MF_OrdDetail SET Qty = dec_fit(NEW.Qty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER MF_OrdDetail_Qty_update AFTER UPDATE OF Qty ON MF_OrdDetail WHEN dec_unfit(NEW.Qty, 19, 6) BEGIN UPDATE MF_OrdDetail SET Qty = dec_fit(NEW.Qty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER MF_OrdDetail_InQty_insert AFTER INSERT ON MF_OrdDetail WHEN dec_unfit(NEW.InQty, 19, 6) BEGIN UPDATE MF_OrdDetail SET InQty = dec_fit(NEW.InQty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER MF_OrdDetail_InQty_update AFTER UPDATE OF InQty ON MF_OrdDetail WHEN dec_unfit(NEW.InQty, 19, 6) BEGIN UPDATE MF_OrdDetail SET InQty = dec_fit(NEW.InQty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_Qty_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.Qty, 19, 6) BEGIN UPDATE SF_WkBill SET Qty = dec_fit(NEW.Qty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_Qty_update AFTER UPDATE OF Qty ON SF_WkBill WHEN dec_unfit(NEW.Qty, 19, 6) BEGIN UPDATE SF_WkBill SET Qty = dec_fit(NEW.Qty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_SetupTime_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.SetupTime, 19, 6) BEGIN UPDATE SF_WkBill SET SetupTime = dec_fit(NEW.SetupTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_SetupTime_update AFTER UPDATE OF SetupTime ON SF_WkBill WHEN dec_unfit(NEW.SetupTime, 19, 6) BEGIN UPDATE SF_WkBill SET SetupTime = dec_fit(NEW.SetupTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_Worktime_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.Worktime, 19, 6) BEGIN UPDATE SF_WkBill SET Worktime = dec_fit(NEW.Worktime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_Worktime_update AFTER UPDATE OF Worktime ON SF_WkBill WHEN dec_unfit(NEW.Worktime, 19, 6) BEGIN UPDATE SF_WkBill SET Worktime = dec_fit(NEW.Worktime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_ArriveTime_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.ArriveTime, 19, 6) BEGIN UPDATE SF_WkBill SET ArriveTime = dec_fit(NEW.ArriveTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_ArriveTime_update AFTER UPDATE OF ArriveTime ON SF_WkBill WHEN dec_unfit(NEW.ArriveTime, 19, 6) BEGIN UPDATE SF_WkBill SET ArriveTime = dec_fit(NEW.ArriveTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_Priority_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.Priority, 19, 6) BEGIN UPDATE SF_WkBill SET Priority = dec_fit(NEW.Priority, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_Priority_update AFTER UPDATE OF Priority ON SF_WkBill WHEN dec_unfit(NEW.Priority, 19, 6) BEGIN UPDATE SF_WkBill SET Priority = dec_fit(NEW.Priority, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_ProcTime_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.ProcTime, 19, 6) BEGIN UPDATE SF_WkBill SET ProcTime = dec_fit(NEW.ProcTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_ProcTime_update AFTER UPDATE OF ProcTime ON SF_WkBill WHEN dec_unfit(NEW.ProcTime, 19, 6) BEGIN UPDATE SF_WkBill SET ProcTime = dec_fit(NEW.ProcTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_ProcCount_insert AFTER INSERT ON SF_WkBill WHEN dec_unfit(NEW.ProcCount, 19, 6) BEGIN UPDATE SF_WkBill SET ProcCount = dec_fit(NEW.ProcCount, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkBill_ProcCount_update AFTER UPDATE OF ProcCount ON SF_WkBill WHEN dec_unfit(NEW.ProcCount, 19, 6) BEGIN UPDATE SF_WkBill SET ProcCount = dec_fit(NEW.ProcCount, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_Qty_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.Qty, 19, 6) BEGIN UPDATE SF_WkDaily SET Qty = dec_fit(NEW.Qty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_Qty_update AFTER UPDATE OF Qty ON SF_WkDaily WHEN dec_unfit(NEW.Qty, 19, 6) BEGIN UPDATE SF_WkDaily SET Qty = dec_fit(NEW.Qty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_WsQty_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.WsQty, 19, 6) BEGIN UPDATE SF_WkDaily SET WsQty = dec_fit(NEW.WsQty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_WsQty_update AFTER UPDATE OF WsQty ON SF_WkDaily WHEN dec_unfit(NEW.WsQty, 19, 6) BEGIN UPDATE SF_WkDaily SET WsQty = dec_fit(NEW.WsQty, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_UseTime_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.UseTime, 19, 6) BEGIN UPDATE SF_WkDaily SET UseTime = dec_fit(NEW.UseTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_UseTime_update AFTER UPDATE OF UseTime ON SF_WkDaily WHEN dec_unfit(NEW.UseTime, 19, 6) BEGIN UPDATE SF_WkDaily SET UseTime = dec_fit(NEW.UseTime, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_Price_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.Price, 19, 6) BEGIN UPDATE SF_WkDaily SET Price = dec_fit(NEW.Price, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_Price_update AFTER UPDATE OF Price ON SF_WkDaily WHEN dec_unfit(NEW.Price, 19, 6) BEGIN UPDATE SF_WkDaily SET Price = dec_fit(NEW.Price, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_Amt_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.Amt, 18, 2) BEGIN UPDATE SF_WkDaily SET Amt = dec_fit(NEW.Amt, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_Amt_update AFTER UPDATE OF Amt ON SF_WkDaily WHEN dec_unfit(NEW.Amt, 18, 2) BEGIN UPDATE SF_WkDaily SET Amt = dec_fit(NEW.Amt, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_TaxAmt_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.TaxAmt, 18, 2) BEGIN UPDATE SF_WkDaily SET TaxAmt = dec_fit(NEW.TaxAmt, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_TaxAmt_update AFTER UPDATE OF TaxAmt ON SF_WkDaily WHEN dec_unfit(NEW.TaxAmt, 18, 2) BEGIN UPDATE SF_WkDaily SET TaxAmt = dec_fit(NEW.TaxAmt, 18, 2) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_TaxRate_insert AFTER INSERT ON SF_WkDaily WHEN dec_unfit(NEW.TaxRate, 19, 6) BEGIN UPDATE SF_WkDaily SET TaxRate = dec_fit(NEW.TaxRate, 19, 6) WHERE rowid = NEW.rowid; END;
CREATE TRIGGER SF_WkDaily_TaxRate_update AFTER UPDATE OF TaxRate ON SF_WkDaily WHEN dec_unfit(NEW.TaxRate, 19, 6) BEGIN UPDATE SF_WkDaily SET TaxRate = dec_fit(NEW.TaxRate, 19, 6) WHERE rowid = NEW.rowid; END;
