/*
 * Lets SQL on one SQLite connection set rows aside in memory and read them back. Each call of
 * sf_capture() appends its arguments as a row, the table sf_captured returns the rows in the order
 * of the calls, and sf_capture_clear() drops them and returns how many there were. All three work
 * on one Buffer, made by registerRowCapture() and owned by the registered module. Rows pile up
 * until they are cleared, so a caller that wants only its own rows has to clear first.
 */
#include "platform/ado/sqlite_capture.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sf::ado {
namespace {

// One value of a kept row: its column and its value as SQLite gave it. Text and blobs are in
// the buffer's arena, so that a row costs no allocation of its own.
struct Cell {
    // The argument's index, which fits as long as kCapturedColumns is at most 256.
    uint8_t column;
    uint8_t type;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT or SQLITE_BLOB
    // Bytes of text or blob in the arena; 0 for numbers.
    uint32_t size;
    union {
        sqlite3_int64 integer;
        double real;
        // An offset and not a pointer, since the arena moves when it grows.
        size_t offset;
    };
};

// The rows of one connection: their cells one after another, and where each row starts.
struct Buffer {
    std::vector<Cell> cells;
    // Index in `cells` of each row's first cell; a row ends where the next one starts. Capturing
    // (7, NULL, 'ab') and then (NULL) leaves two cells and starts {0, 2}: the second row has no
    // cells but still counts.
    std::vector<size_t> starts;
    std::string arena;

    size_t rows() const { return starts.size(); }
    void clear() {
        cells.clear();
        starts.clear();
        arena.clear();
        // a large capture hands its memory back
        if (cells.capacity() > 65536) {
            std::vector<Cell>().swap(cells);
            std::vector<size_t>().swap(starts);
            std::string().swap(arena);
        }
    }
};

Buffer* bufferOf(sqlite3_context* ctx) {
    return static_cast<Buffer*>(sqlite3_user_data(ctx));
}

void capture(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Buffer& b = *bufferOf(ctx);
    // Checked before anything is appended, so a refused call leaves no partial row.
    if (argc > kCapturedColumns) {
        sqlite3_result_error(ctx, "sf_capture: too many values", -1);
        return;
    }
    b.starts.push_back(b.cells.size());
    for (int i = 0; i < argc; ++i) {
        sqlite3_value* v = argv[i];
        Cell c;
        c.column = static_cast<uint8_t>(i);
        c.type = static_cast<uint8_t>(sqlite3_value_type(v));
        c.size = 0;
        switch (c.type) {
            case SQLITE_NULL:
                continue;  // an absent column reads as null
            case SQLITE_INTEGER:
                c.integer = sqlite3_value_int64(v);
                break;
            case SQLITE_FLOAT:
                c.real = sqlite3_value_double(v);
                break;
            default: {
                const void* data = c.type == SQLITE_TEXT
                                       ? static_cast<const void*>(sqlite3_value_text(v))
                                       : sqlite3_value_blob(v);
                // Asked for after the text or blob call, which may convert the value: the size is
                // then that of the bytes just returned.
                c.size = static_cast<uint32_t>(sqlite3_value_bytes(v));
                c.offset = b.arena.size();
                // SQLite may give a null pointer for an empty blob, so nothing is appended then.
                if (c.size) b.arena.append(static_cast<const char*>(data), c.size);
            }
        }
        b.cells.push_back(c);
    }
    sqlite3_result_null(ctx);
}

void clear(sqlite3_context* ctx, int, sqlite3_value**) {
    Buffer& b = *bufferOf(ctx);
    // Counted before the buffer is emptied, as this is the function's result.
    const auto n = static_cast<sqlite3_int64>(b.rows());
    b.clear();
    sqlite3_result_int64(ctx, n);
}

// ---- the table sf_captured ---------------------------------------------------------------------

struct Table {
    // Has to stay the first member: SQLite hands back a pointer to it, which is cast to the whole
    // Table and also freed through. The same holds for Cursor.
    sqlite3_vtab base;
    // Borrowed: disconnect() frees the Table but leaves the buffer to the module.
    Buffer* buffer;
};

struct Cursor {
    sqlite3_vtab_cursor base;
    size_t row;
};

int connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    std::string ddl = "CREATE TABLE x(";
    // Three columns would give "CREATE TABLE x(c0, c1, c2)"; column() receives the same numbers as
    // its index.
    for (int i = 0; i < kCapturedColumns; ++i) ddl += (i ? ", c" : "c") + std::to_string(i);
    ddl += ")";
    int rc = sqlite3_declare_vtab(db, ddl.c_str());
    if (rc != SQLITE_OK) return rc;
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto* t = static_cast<Table*>(sqlite3_malloc(sizeof(Table)));
    if (!t) return SQLITE_NOMEM;
    std::memset(t, 0, sizeof(Table));
    t->buffer = static_cast<Buffer*>(aux);
    *out = &t->base;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vt) {
    sqlite3_free(vt);
    return SQLITE_OK;
}

// As no constraint or order is claimed, SQLite applies WHERE and ORDER BY itself to the rows it
// reads.
int bestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    // read in the order kept; no constraint is used
    info->estimatedCost = 1e6;
    return SQLITE_OK;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = static_cast<Cursor*>(sqlite3_malloc(sizeof(Cursor)));
    if (!c) return SQLITE_NOMEM;
    std::memset(c, 0, sizeof(Cursor));
    *out = &c->base;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cur) {
    sqlite3_free(cur);
    return SQLITE_OK;
}

Buffer& bufferOf(sqlite3_vtab_cursor* cur) {
    // SQLite fills in pVtab once open() has returned, so this works from filter() onwards.
    return *reinterpret_cast<Table*>(cur->pVtab)->buffer;
}

int filter(sqlite3_vtab_cursor* cur, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<Cursor*>(cur)->row = 0;
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* cur) {
    ++reinterpret_cast<Cursor*>(cur)->row;
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* cur) {
    return reinterpret_cast<Cursor*>(cur)->row >= bufferOf(cur).rows();
}

// Valid only while eof() returns 0, since starts[row] must exist. Looks through the row's few
// cells for column `i`; capture() stored none for a null, so finding nothing means NULL.
int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
    const Buffer& b = bufferOf(cur);
    const size_t row = reinterpret_cast<Cursor*>(cur)->row;
    const size_t end = row + 1 < b.rows() ? b.starts[row + 1] : b.cells.size();
    for (size_t k = b.starts[row]; k < end; ++k) {
        const Cell& c = b.cells[k];
        if (c.column != i) continue;
        switch (c.type) {
            case SQLITE_INTEGER:
                sqlite3_result_int64(ctx, c.integer);
                break;
            case SQLITE_FLOAT:
                sqlite3_result_double(ctx, c.real);
                break;
            case SQLITE_TEXT:
                // SQLITE_TRANSIENT makes SQLite take a copy, as a later capture or clear may move
                // or drop the arena's bytes.
                sqlite3_result_text64(ctx, b.arena.data() + c.offset, c.size, SQLITE_TRANSIENT,
                                      SQLITE_UTF8);
                break;
            default:
                // The pointer is not null even at size 0, so an empty blob comes back as an empty
                // blob and not as NULL.
                sqlite3_result_blob64(ctx, b.arena.data() + c.offset, c.size, SQLITE_TRANSIENT);
        }
        return SQLITE_OK;
    }
    sqlite3_result_null(ctx);
    return SQLITE_OK;
}

// Counts from 1 by position in the buffer, so after a clear the same rowid names another row.
int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
    *out = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cur)->row) + 1;
    return SQLITE_OK;
}

sqlite3_module makeModule() {
    // Callbacks not set below stay null; without xUpdate the table is read-only.
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: read as sf_captured, never created
    m.xConnect = connect;
    m.xBestIndex = bestIndex;
    m.xDisconnect = disconnect;
    m.xDestroy = disconnect;
    m.xOpen = open;
    m.xClose = close;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    return m;
}

// Static because SQLite keeps the pointer and does not copy the struct.
const sqlite3_module kModule = makeModule();

void destroy(void* p) {
    delete static_cast<Buffer*>(p);
}

}  // namespace

void registerRowCapture(sqlite3* db) {
    auto* buffer = new Buffer;
    // the module owns the buffer: it goes when the connection closes
    if (sqlite3_create_module_v2(db, "sf_captured", &kModule, buffer, destroy) != SQLITE_OK) {
        return;
    }
    // SQLITE_DETERMINISTIC is left out on purpose of the side effects: SQLite may evaluate a
    // deterministic call with constant arguments just once for many rows.
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
    // Takes any number of arguments (-1), which capture() limits itself. No destructor is passed
    // here or below, since the module already frees the shared buffer.
    sqlite3_create_function_v2(db, "sf_capture", -1, kFlags, buffer, capture, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "sf_capture_clear", 0, kFlags, buffer, clear, nullptr, nullptr,
                               nullptr);
}

}  // namespace sf::ado
