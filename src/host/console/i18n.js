// The words of the console in its three languages: [simplified Chinese, traditional Chinese,
// English]. Method titles, parameter labels and result column captions are looked up by the
// names of the interface tables; a name missing here is shown as it is.

export const LANGS = ['zh-Hans', 'zh-Hant', 'en'];
export const LANG_NAMES = ['简体中文', '繁體中文', 'English'];

// Menu groups, in the order they are shown.
export const GROUPS = {
  reports: ['报表', '報表', 'Reports'],
  routings: ['工艺与查询', '工藝與查詢', 'Routings and lookups'],
  planning: ['计划与成本', '計劃與成本', 'Planning and cost'],
  wages: ['工资', '工資', 'Wages'],
  other: ['其他', '其他', 'Other'],
};

// Per method: its group and title. Placeholders of the query class are not listed (never shown).
export const METHODS = {
  WorkCardRst: ['reports', '派工单', '派工單', 'Open work bills'],
  WkDailyQueryRst: ['reports', '生产日报查询', '生產日報查詢', 'Daily work reports'],
  WkSingleDetailRst: ['reports', '个人日报明细', '個人日報明細', "One worker's reports"],
  WkSingleDateRst: ['reports', '个人按日汇总', '個人按日彙總', 'One worker by day'],
  WkCenterDateRst: ['reports', '工作中心按日汇总', '工作中心按日彙總', 'Work centres by day'],
  WkSingleTotalRst: ['reports', '部门工人汇总', '部門工人彙總', 'Worker totals by department'],
  CenterQtyDiffRst: ['reports', '报工数量差异', '報工數量差異', 'Reported against ordered quantity'],
  WorkerNumDiffRst: ['reports', '人数差异', '人數差異', 'Crew size against plan'],
  WorkerCheckRst: ['reports', '工人交接核对', '工人交接核對', 'Lots against follow-on reports'],
  RoutingArticleRst: ['routings', '工艺路线物料', '工藝路線物料', 'Items of routings'],
  RoutingPriceRst: ['routings', '工序计件单价', '工序計件單價', 'Piece prices of routings'],
  ArtProcessRst: ['routings', '物料工序', '物料工序', 'Processes of items'],
  ShopRst: ['routings', '车间列表', '車間列表', 'Workshops'],
  CenterRst: ['routings', '工作中心列表', '工作中心列表', 'Work centres'],
  ArtBaseInfo: ['routings', '物料基本信息', '物料基本資訊', 'Item by code'],
  GetUserLang: ['routings', '我的语言', '我的語言', 'My language'],
  CheckRight: ['routings', '报表读权限', '報表讀權限', 'May I read reports?'],
  PriceEditRight: ['routings', '工资单价维护权限', '工資單價維護權限', 'May I edit wage prices?'],
  ProcPriceEditRight: ['routings', '工序单价权限', '工序單價權限', 'May I read and edit piece prices?'],
  CostAnalystRst: ['planning', '工序成本分析', '工序成本分析', 'Process cost analysis'],
  SetPriority: ['planning', '计算派工优先级', '計算派工優先級', 'Compute dispatch priorities'],
  UpdateBomCost: ['planning', '物料成本汇总', '物料成本彙總', 'Roll up item costs'],
  UpdateProcPrice: ['planning', '修改工序计件单价', '修改工序計件單價', 'Change piece prices'],
  UpdateProcWkTime: ['planning', '计算标准工时', '計算標準工時', 'Compute standard work times'],
  SetWkPrice: ['wages', '计算工资', '計算工資', 'Price wages'],
  EditWkPrice: ['wages', '修改日报工资单价', '修改日報工資單價', 'Correct wage prices'],
};

export const PARAMS = {
  vlngOption: ['日期依据', '日期依據', 'Period applies to'],
  vdtmBegin: ['开始日期', '開始日期', 'From'],
  vdtmEnd: ['结束日期', '結束日期', 'To'],
  vstrShopID: ['车间', '車間', 'Workshop'],
  vstrCenterID: ['工作中心', '工作中心', 'Work centre'],
  vstrBillID: ['生产单号', '生產單號', 'Order number'],
  vstrProcName: ['工序名称', '工序名稱', 'Process name'],
  vstrArtCode: ['物料编码', '物料編碼', 'Item code'],
  vstrWorker: ['工人', '工人', 'Worker'],
  vstrMaker: ['录入人', '錄入人', 'Entered by'],
  vstrArtName: ['物料名称', '物料名稱', 'Item name'],
  vstrDeptID: ['部门', '部門', 'Department'],
  vblnMore: ['只列超出的', '只列超出的', 'Only those above'],
  vstrBegID: ['起始工艺路线', '起始工藝路線', 'Routings from'],
  vstrEndID: ['截止工艺路线', '截止工藝路線', 'Routings to'],
  vstrArtCateID: ['物料类别', '物料類別', 'Item category'],
  vstrArticle: ['物料编码或名称', '物料編碼或名稱', 'Item code or name'],
  vlngArtID: ['物料内码', '物料內碼', 'Item key'],
  vstrMeasID: ['单位', '單位', 'Unit'],
  vstrLang: ['语言', '語言', 'Language'],
  vblnRead: ['读权限', '讀權限', 'May read'],
  vblnEdit: ['维护权限', '維護權限', 'May edit'],
  vrstDetail: ['明细', '明細', 'Records'],
};

// Hints under some inputs.
export const HINTS = {
  vlngOption: ['0 开工日期，1 订单行开始，2 订单行完工', '0 開工日期，1 訂單行開始，2 訂單行完工',
    "0 work bill's begin, 1 order line's begin, 2 order line's end"],
  vblnMore: ['否：列出所有差异', '否：列出所有差異', 'off: every difference'],
};

export const FIELDS = {
  ShopID: ['车间编号', '車間編號', 'Workshop ID'],
  ShopName: ['车间', '車間', 'Workshop'],
  CenterID: ['工作中心编号', '工作中心編號', 'Centre ID'],
  CenterName: ['工作中心', '工作中心', 'Work centre'],
  ArtID: ['物料内码', '物料內碼', 'Item key'],
  ArtCode: ['物料编码', '物料編碼', 'Item code'],
  ArtName: ['物料名称', '物料名稱', 'Item'],
  MeasID: ['单位', '單位', 'Unit'],
  BillID: ['生产单号', '生產單號', 'Order'],
  SortID: ['行号', '行號', 'Line'],
  ProcID: ['工序号', '工序號', 'Process'],
  ProcName: ['工序名称', '工序名稱', 'Process name'],
  Qty: ['数量', '數量', 'Quantity'],
  FinishQty: ['完工数量', '完工數量', 'Finished'],
  BeginDate: ['开工日期', '開工日期', 'Begins'],
  EndDate: ['完工日期', '完工日期', 'Ends'],
  OrdDate: ['订单行完工', '訂單行完工', 'Line ends'],
  SetupTime: ['准备工时', '準備工時', 'Setup time'],
  Worktime: ['工时', '工時', 'Work time'],
  Memo: ['备注', '備註', 'Memo'],
  ArriveTime: ['到达时间', '到達時間', 'Arrives'],
  PrevCenter: ['上道工作中心', '上道工作中心', 'Previous centre'],
  NextCenter: ['下道工作中心', '下道工作中心', 'Next centre'],
  Priority: ['优先级', '優先級', 'Priority'],
  SerialNo: ['批号', '批號', 'Lot'],
  DetailMemo: ['明细备注', '明細備註', 'Line memo'],
  InQty: ['入库数量', '入庫數量', 'Received'],
  MateDesc: ['材料说明', '材料說明', 'Material'],
  ProcDesc: ['工序说明', '工序說明', 'Process notes'],
  ID: ['编号', '編號', 'ID'],
  Name: ['名称', '名稱', 'Name'],
  Date: ['日期', '日期', 'Date'],
  WorkQty: ['报工数量', '報工數量', 'Reported'],
  PlanTime: ['定额工时', '定額工時', 'Planned time'],
  UseTime: ['实用工时', '實用工時', 'Hours'],
  Worker: ['工人', '工人', 'Workers'],
  Checker: ['检验员', '檢驗員', 'Checker'],
  WsQty: ['废品数量', '廢品數量', 'Scrap'],
  MakerName: ['录入人', '錄入人', 'Entered by'],
  PayMode: ['计薪方式', '計薪方式', 'Pay mode'],
  Price: ['单价', '單價', 'Price'],
  Amt: ['工资', '工資', 'Wage'],
  TimeQty: ['计时数量', '計時數量', 'Qty by time'],
  TimeTotal: ['计时工时', '計時工時', 'Hours by time'],
  JobQty: ['计件数量', '計件數量', 'Qty by piece'],
  WkCount: ['报工笔数', '報工筆數', 'Reports'],
  TimeAmt: ['计时工资', '計時工資', 'Time wages'],
  JobAmt: ['计件工资', '計件工資', 'Piece wages'],
  AmtTotal: ['工资合计', '工資合計', 'Total wages'],
  DeptID: ['部门编号', '部門編號', 'Dept. ID'],
  DeptName: ['部门', '部門', 'Department'],
  DiffQty: ['差异数量', '差異數量', 'Difference'],
  PlanEmpNum: ['定员人数', '定員人數', 'Planned crew'],
  EmpNum: ['实际人数', '實際人數', 'Crew'],
  DiffNum: ['人数差异', '人數差異', 'Crew difference'],
  EngTime: ['定额工时', '定額工時', 'Standard time'],
  EmpTime: ['人工工时', '人工工時', 'Labour time'],
  Labor: ['人工费率', '人工費率', 'Labour rate'],
  FixFee: ['固定费用', '固定費用', 'Fixed overhead'],
  VarFee: ['变动费用', '變動費用', 'Variable overhead'],
  BatchQty: ['批量', '批量', 'Batch'],
  WorkerName: ['工人姓名', '工人姓名', 'Worker name'],
  CheckQty: ['接收数量', '接收數量', 'Taken on'],
  RouteID: ['工艺路线编号', '工藝路線編號', 'Routing ID'],
  RouteName: ['工艺路线', '工藝路線', 'Routing'],
};

// The console's own texts. {name} is replaced by a value.
export const UI = {
  title: ['车间报工控制台', '車間報工控制台', 'Shop-floor console'],
  account: ['账套', '帳套', 'Account'],
  user: ['用户', '用戶', 'User'],
  password: ['密码', '密碼', 'Password'],
  login: ['登录', '登入', 'Log in'],
  logout: ['退出', '登出', 'Log out'],
  loggingIn: ['正在登录…', '正在登入…', 'Logging in…'],
  wrongLogin: ['账套、用户或密码不正确。', '帳套、用戶或密碼不正確。', 'The account, user or password is wrong.'],
  heldBack: ['登录失败次数过多，请 {s} 秒后再试。', '登入失敗次數過多，請 {s} 秒後再試。',
    'Too many failed logins: try again in {s} s.'],
  expired: ['登录已过期，请重新登录，输入的内容已保留。', '登入已過期，請重新登入，輸入的內容已保留。',
    'Your login has expired. Log in again; what you entered is kept.'],
  unreachable: ['无法连接服务器：{e}', '無法連接伺服器：{e}', 'The server cannot be reached: {e}'],
  refused: ['服务器拒绝了请求：{e}', '伺服器拒絕了請求：{e}', 'The server refused the request: {e}'],
  pick: ['请从左侧选择一个功能。', '請從左側選擇一個功能。', 'Choose what to do from the list on the left.'],
  run: ['查询', '查詢', 'Run'],
  runUpdate: ['执行…', '執行…', 'Run…'],
  running: ['正在执行…', '正在執行…', 'Running…'],
  emptyAll: ['留空：全部', '留空：全部', 'empty: all'],
  returned: ['返回的参数', '返回的參數', 'Returned arguments'],
  rows: ['{n} 行', '{n} 行', '{n} rows'],
  rowsFiltered: ['{n} 行（共 {t} 行）', '{n} 行（共 {t} 行）', '{n} of {t} rows'],
  filter: ['筛选', '篩選', 'Filter'],
  total: ['合计', '合計', 'Total'],
  csv: ['下载 CSV', '下載 CSV', 'Download CSV'],
  xlsx: ['下载 Excel', '下載 Excel', 'Download XLSX'],
  notSheet: ['服务器没有返回表格文件：{e}', '伺服器沒有返回表格檔案：{e}',
    'The server did not answer with a spreadsheet: {e}'],
  yes: ['是', '是', 'yes'],
  no: ['否', '否', 'no'],
  done: ['已完成。', '已完成。', 'Done.'],
  answeredTrue: ['成功。', '成功。', 'The method answered true.'],
  answeredFalse: ['未成功。', '未成功。', 'The method answered false.'],
  noResult: ['没有结果。', '沒有結果。', 'No result.'],
  confirm: ['确定', '確定', 'Go ahead'],
  cancel: ['取消', '取消', 'Cancel'],
  cancelled: ['已取消，没有修改任何数据。', '已取消，沒有修改任何資料。', 'Cancelled; nothing was changed.'],
  addRow: ['添加一行', '添加一行', 'Add a row'],
  removeRow: ['删除', '刪除', 'Remove'],
  noRows: ['请至少填写一行。', '請至少填寫一行。', 'Fill in at least one row.'],
  badCell: ['第 {r} 行 {f}：{e}', '第 {r} 行 {f}：{e}', 'Row {r}, {f}: {e}'],
  needNumber: ['请输入数字', '請輸入數字', 'enter a number'],
  needWhole: ['请输入整数', '請輸入整數', 'enter a whole number'],
  needText: ['不能为空', '不能為空', 'must not be empty'],
  payTime: ['0 计时', '0 計時', '0 by time'],
  payPiece: ['1 计件', '1 計件', '1 by piece'],
  toEditWk: ['用选中的行修改工资单价', '用選中的行修改工資單價', 'Correct wage prices of the picked rows'],
  toProcPrice: ['用选中的行修改计件单价', '用選中的行修改計件單價', 'Change piece prices of the picked rows'],
  pickAll: ['选择全部', '選擇全部', 'Pick all'],
  pickRow: ['选择此行', '選擇此行', 'Pick this row'],
  picked: ['已选 {n} 行', '已選 {n} 行', '{n} picked'],
  allCentres: ['所有工作中心', '所有工作中心', 'every work centre'],
  centre: ['工作中心 {v}', '工作中心 {v}', 'work centre {v}'],
  allWorkers: ['所有工人', '所有工人', 'every worker'],
  worker: ['工人 {v}', '工人 {v}', 'worker {v}'],
  allItems: ['所有物料', '所有物料', 'every item'],
  item: ['物料 {v}', '物料 {v}', 'item {v}'],
  reportsCount: ['约 {n} 条日报（按个人日报明细统计）', '約 {n} 條日報（按個人日報明細統計）',
    'about {n} daily work reports (as the worker detail report counts them)'],
  cSetWkPrice: ['将按工作中心和工序的单价重新计算 {b} 至 {e}、{c}、{w} 的日报工资：{n}。',
    '將按工作中心和工序的單價重新計算 {b} 至 {e}、{c}、{w} 的日報工資：{n}。',
    'This prices the wages of the daily work reports from {b} to {e}, {c}, {w}, from the prices of their centres and processes: {n}.'],
  cEditWkPrice: ['将修改 {n} 条日报的计薪方式、单价和工资（编号 {ids}）。',
    '將修改 {n} 條日報的計薪方式、單價和工資（編號 {ids}）。',
    'This sets the pay mode, price and wage of {n} daily work reports (ID {ids}).'],
  cUpdateProcPrice: ['将修改 {n} 道工序的计件单价（{ids}）。', '將修改 {n} 道工序的計件單價（{ids}）。',
    'This sets the piece price of {n} routing processes ({ids}).'],
  cSetPriority: ['将重新计算 {c} 未完工派工单的优先级。', '將重新計算 {c} 未完工派工單的優先級。',
    'This recomputes the dispatch priority of the open work bills of {c}.'],
  cUpdateBomCost: ['将把工序的人工和制造费用汇总到 {i} 的成本。', '將把工序的人工和製造費用彙總到 {i} 的成本。',
    'This rolls the labour and overhead of the routings up into the cost of {i}.'],
  cUpdateProcWkTime: ['将按计件单价重新计算所有工序的标准工时。', '將按計件單價重新計算所有工序的標準工時。',
    'This recomputes the standard work time of every routing process from its piece price.'],
  cOther: ['将执行 {m}。', '將執行 {m}。', 'This runs {m}.'],
  fillFirst: ['请先填写：{f}', '請先填寫：{f}', 'Fill in first: {f}'],
  language: ['语言', '語言', 'Language'],
  menu: ['菜单', '選單', 'Menu'],
  skip: ['跳到内容', '跳到內容', 'Skip to the content'],
  home: ['首页', '首頁', 'Home'],
  noRights: ['您没有任何车间报工的权限', '您沒有任何車間報工的權限', 'You have no rights in the shop-floor reports'],
  noRightsText: ['账套 {a} 的用户 {u} 没有读报表、维护工资单价、工艺路线或物料成本的权限。请向系统管理员申请所需权限。',
    '帳套 {a} 的用戶 {u} 沒有讀報表、維護工資單價、工藝路線或物料成本的權限。請向系統管理員申請所需權限。',
    'User {u} of account {a} may not read the reports, maintain wage prices, routings or item costs. Ask your administrator for the rights you need.'],
  notAllowed: ['您没有使用“{m}”的权限。', '您沒有使用「{m}」的權限。', 'You have no right to use “{m}”.'],
  unknownPage: ['没有这个页面：{h}', '沒有這個頁面：{h}', 'There is no such page: {h}'],
  rightsFailed: ['无法查询您的权限：{e}', '無法查詢您的權限：{e}', 'Your rights could not be read: {e}'],
  periodBackwards: ['结束日期 {e} 早于开始日期 {b}。', '結束日期 {e} 早於開始日期 {b}。', 'The period ends ({e}) before it begins ({b}).'],
  badDate: ['{f}：请按 年-月-日 输入日期，例如 2026-03-01', '{f}：請按 年-月-日 輸入日期，例如 2026-03-01',
    '{f}: enter the date as year-month-day, for example 2026-03-01'],
  datePlaceholder: ['年-月-日', '年-月-日', 'YYYY-MM-DD'],
  noMatch: ['没有符合这些条件的记录。', '沒有符合這些條件的記錄。', 'No report matched these arguments.'],
  priced: ['已计算 {n} 条日报的工资，合计 {amt}。', '已計算 {n} 條日報的工資，合計 {amt}。',
    'Priced {n} daily work reports; their wages come to {amt}.'],
  unpricedNone: ['期间内所有日报都有单价。', '期間內所有日報都有單價。', 'Every report of the period has a price.'],
  unpriced: ['期间内仍有 {n} 条日报没有单价（其工作中心和工序没有单价）：编号 {ids}。',
    '期間內仍有 {n} 條日報沒有單價（其工作中心和工序沒有單價）：編號 {ids}。',
    '{n} reports of the period stay unpriced (their centre and process have no price): ID {ids}.'],
  needDecimal: ['请输入数字，例如 1.5 或 1,5', '請輸入數字，例如 1.5 或 1,5', 'enter a number such as 1.5 or 1,5'],
  ambiguous: ['“{v}” 不明确：请写 {a} 或 {b}', '「{v}」不明確：請寫 {a} 或 {b}', '“{v}” is ambiguous: write {a} or {b}'],
  original: ['原文：{m}', '原文：{m}', 'original: {m}'],
  rowsCaption: ['{t}：{n} 行', '{t}：{n} 行', '{t}: {n} rows'],
  argsSheet: ['参数', '參數', 'Arguments'],
  argName: ['参数', '參數', 'Argument'],
  fieldName: ['字段名', '欄位名', 'Field name'],
  argValue: ['值', '值', 'Value'],
  printedAt: ['打印于 {d}', '列印於 {d}', 'Printed {d}'],
  fullValue: ['完整内容', '完整內容', 'whole value'],
  chartOf: ['图中显示', '圖中顯示', 'The picture shows'],
  codeIs: ['“{v}” 是 {c}（已填入代码）', '「{v}」是 {c}（已填入代碼）', '“{v}” is {c} (its code is filled in)'],
  noCode: ['没有代码或名称为“{v}”的{k}', '沒有代碼或名稱為「{v}」的{k}', 'No {k} has the code or name “{v}”'],
  codeHelp: ['可输入代码或名称，列表中有 {n} 项', '可輸入代碼或名稱，列表中有 {n} 項', 'type a code or a name; the list holds {n}'],
  kShop: ['车间', '車間', 'workshop'],
  kCentre: ['工作中心', '工作中心', 'work centre'],
  kDept: ['部门', '部門', 'department'],
  kWorker: ['工人', '工人', 'worker'],
  kItem: ['物料', '物料', 'item'],
  session: ['{u} @ {a}', '{u} @ {a}', '{u} @ {a}'],
};

// The language that a user's SM_User.Lang selects: "T" traditional Chinese, "E..." English,
// anything else simplified Chinese (as the component's own messages do).
// What the component says in simplified Chinese (and, for some, in traditional Chinese), in the
// console's three languages: the console shows the words of its language with the original
// beside them.
export const KNOWN_MESSAGES = [
  [['对象没有运行在事务中，请与管理员联系！', '對象沒有運行在事務中，請與管理員聯繫！'],
    ['对象没有运行在事务中，请与管理员联系！', '對象沒有運行在事務中，請與管理員聯繫！',
      'The component does not run in a transaction; contact your administrator.']],
  [['没有生产报表的读权限！', '沒有生產報表的讀權限！'],
    ['没有生产报表的读权限！', '沒有生產報表的讀權限！', 'You have no right to read the production reports.']],
  [['没有工艺路线的维护权限！', '沒有工藝路綫的維護權限！'],
    ['没有工艺路线的维护权限！', '沒有工藝路綫的維護權限！', 'You have no right to maintain routings.']],
  [['没有需要更新的记录！', '沒有需要更新的記錄!'],
    ['没有需要更新的记录！', '沒有需要更新的記錄!', 'There is no record to update.']],
  [['没有生产日报工资单价的维护权限！'],
    ['没有生产日报工资单价的维护权限！', '沒有生產日報工資單價的維護權限！',
      'You have no right to maintain the wage prices of daily work reports.']],
  [['没有物品主文档的成本维护权限，不能更新本层人工及本层费用！'],
    ['没有物品主文档的成本维护权限，不能更新本层人工及本层费用！', '沒有物品主檔的成本維護權限，不能更新本層人工及本層費用！',
      'You have no right to maintain item costs, so the labour and overhead of this level cannot be updated.']],
  [['工资单价不能小于0！'], ['工资单价不能小于0！', '工資單價不能小於0！', 'A wage price cannot be below 0.']],
  [['错误的计薪方式！'], ['错误的计薪方式！', '錯誤的計薪方式！', 'The pay mode is wrong (0 by time, 1 by piece).']],
  [['非法的工作中心优先级计算方法！'], ['非法的工作中心优先级计算方法！', '非法的工作中心優先級計算方法！',
    'A work centre has an invalid priority method.']],
];

// A message of the component in the language `lang`: [text, original or null when the text is
// the original itself].
export function knownMessage(text, lang) {
  const s = (text || '').trim();
  for (const [originals, words] of KNOWN_MESSAGES) {
    if (!originals.includes(s)) continue;
    const mine = words[lang];
    return [mine, mine === s ? null : s];
  }
  return [text, null];
}

export function langFromUserLang(code) {
  const c = (code || '').trim().toUpperCase();
  if (c === 'T') return 1;
  if (c.startsWith('E')) return 2;
  return 0;
}

// The language of the browser, for the login page.
export function langFromBrowser(list) {
  for (const l of list || []) {
    const x = l.toLowerCase();
    if (x.startsWith('zh-hant') || x === 'zh-tw' || x === 'zh-hk' || x === 'zh-mo') return 1;
    if (x.startsWith('zh')) return 0;
    if (x.startsWith('en')) return 2;
  }
  return 0;
}
