// SPDX-License-Identifier: MIT
// The sysop's keys: terminal bytes (UTF-8, escape sequences, Alt as an ESC prefix or the 8th bit)
// become PC keys, a byte or 0 and a scan code, in the local key queue.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "door/cp437.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t key_esc = 27;
constexpr std::uint8_t key_enter = 13;
constexpr std::uint8_t key_backspace = 8;
constexpr std::uint8_t scan_ctrl_at = 3;

// ---- tables -------------------------------------------------------------------------------

struct ScanOf {
    std::uint8_t code;  // final byte or parameter number
    std::uint8_t scan;
};

// CSI and SS3 sequences ending in a letter (modifier parameters ignored: Ctrl-Up is Up).
constexpr ScanOf csi_letter_keys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75},  // arrows
    {'H', 71}, {'F', 79},                        // Home, End (xterm)
    {'E', 76}, {'G', 76},                        // keypad 5 (xterm, linux console)
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},  // F1-F4 with modifiers (xterm)
    {'Z', 15},                                   // Shift-Tab
    {'a', 72}, {'b', 80}, {'c', 77}, {'d', 75},  // shifted arrows (rxvt)
};
constexpr ScanOf ss3_keys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75},  // arrows, application cursor mode
    {'H', 71}, {'F', 79}, {'E', 76},
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},  // F1-F4 (vt100, xterm)
    {'a', 72}, {'b', 80}, {'c', 77}, {'d', 75},  // control arrows (rxvt)
};
// CSI n ~ (vt220, xterm, linux console; rxvt ends modified keys with $ ^ @).
constexpr ScanOf csi_number_keys[] = {
    {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},  {6, 81},  {7, 71},  {8, 79},
    {11, 59}, {12, 60}, {13, 61}, {14, 62}, {15, 63},
    {17, 64}, {18, 65}, {19, 66}, {20, 67}, {21, 68},
    {23, 133}, {24, 134},  // F11, F12
};
// Linux console F1-F5: ESC [ [ A .. E.
constexpr ScanOf linux_fkeys[] = {{'A', 59}, {'B', 60}, {'C', 61}, {'D', 62}, {'E', 63}};

// Alt + key: the PC scan codes of the letters, digits, '-' and '='.
struct AltScanTable {
    std::uint8_t of[128] = {};
    constexpr AltScanTable() {
        constexpr char letters[] = "qwertyuiop";     // 16..25
        constexpr char home_row[] = "asdfghjkl";     // 30..38
        constexpr char bottom_row[] = "zxcvbnm";     // 44..50
        for (int i = 0; letters[i]; ++i) set(letters[i], 16 + i);
        for (int i = 0; home_row[i]; ++i) set(home_row[i], 30 + i);
        for (int i = 0; bottom_row[i]; ++i) set(bottom_row[i], 44 + i);
        constexpr char digits[] = "1234567890";       // 120..129
        for (int i = 0; digits[i]; ++i) of[static_cast<int>(digits[i])] = static_cast<std::uint8_t>(120 + i);
        of[static_cast<int>('-')] = 130;
        of[static_cast<int>('=')] = 131;
    }
    constexpr std::uint8_t operator()(unsigned char c) const { return c < 128 ? of[c] : 0; }
    constexpr void set(char lower, int scan) {
        of[static_cast<int>(lower)] = static_cast<std::uint8_t>(scan);
        of[static_cast<int>(lower) - 32] = static_cast<std::uint8_t>(scan);
    }
};
constexpr AltScanTable alt_scan{};
static_assert(alt_scan('c') == 46 && alt_scan('C') == 46);
static_assert(alt_scan('a') == 30 && alt_scan('z') == 44 && alt_scan('m') == 50);
static_assert(alt_scan('q') == 16 && alt_scan('p') == 25 && alt_scan('l') == 38);

// Plain bytes that the terminal sends differently from the PC.
struct PlainKeyTable {
    std::uint8_t of[128] = {};
    constexpr PlainKeyTable() {
        for (int i = 0; i < 128; ++i) of[i] = static_cast<std::uint8_t>(i);
        of[0x7F] = key_backspace;  // DEL from the Backspace key
        of[0x0A] = key_enter;      // LF
    }
};
constexpr PlainKeyTable plain_keys{};

template <std::size_t N>
constexpr std::uint8_t lookup(const ScanOf (&table)[N], unsigned code) {
    for (const ScanOf& k : table)
        if (k.code == code) return k.scan;
    return 0;
}

// ---- the local key queue ------------------------------------------------------------------

constexpr std::size_t queue_size = 512;
std::uint8_t queue_buf[queue_size];
std::size_t queue_head = 0, queue_count = 0;

void push_key(std::uint8_t k) { local_keys_push(k); }
void push_extended(std::uint8_t scan) { local_keys_push_extended(scan); }

void push_alt(std::uint8_t ch) {
    if (ch < 128 && alt_scan.of[ch]) push_extended(alt_scan.of[ch]);
}

// ---- decoding -----------------------------------------------------------------------------

constexpr bool csi_param(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool csi_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool csi_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Number of bytes in the UTF-8 sequence that `lead` starts; 0 when it starts none.
constexpr int utf8_length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The first parameter of a CSI, 0 when absent.
unsigned first_param(const std::uint8_t* p, int n) {
    unsigned v = 0;
    for (int i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// Decodes a key at the start of p[0..n). Returns the bytes it used (keys pushed), or 0 when the
// bytes may be the start of a longer sequence. With `flush` (nothing more is coming) it never
// returns 0.
int decode_one(const std::uint8_t* p, int n, bool flush) {
    const std::uint8_t b = p[0];
    if (b == key_esc) {
        if (n == 1) {
            if (!flush) return 0;
            push_key(key_esc);
            return 1;
        }
        const std::uint8_t b1 = p[1];
        if (b1 == '[' || b1 == 'O') {
            int i = 2;
            if (b1 == '[' && n > 2 && p[2] == '[') {  // linux console F1-F5
                if (n == 3) {
                    if (!flush) return 0;
                    push_key(key_esc);
                    return 1;
                }
                if (std::uint8_t scan = lookup(linux_fkeys, p[3])) push_extended(scan);
                return 4;
            }
            while (i < n && csi_param(p[i])) ++i;
            // rxvt ends modified keys with '$', otherwise an intermediate byte.
            const bool rxvt_dollar = b1 == '[' && i < n && p[i] == '$';
            if (!rxvt_dollar)
                while (i < n && csi_intermediate(p[i])) ++i;
            if (i == n) {
                if (!flush) return 0;
                // Cut short: ESC O alone is Alt-O, ESC [ alone the ESC key and '['; a sequence
                // cut after its parameters started is dropped.
                if (n > 2) return n;
                if (b1 == 'O') {
                    push_alt(b1);
                    return 2;
                }
                push_key(key_esc);
                return 1;
            }
            const std::uint8_t f = p[i];
            if (!csi_final(f) && !rxvt_dollar) return i;  // malformed: dropped up to the stray byte
            // Private parameters (< = > ?) or intermediates mark a report, not a key.
            bool report = false;
            for (int k = 2; k < i; ++k) report = report || p[k] >= 0x3C || p[k] < 0x30;
            std::uint8_t scan = 0;
            if (report) {
                // dropped whole
            } else if (b1 == 'O') {
                if (f == 'M') {  // keypad Enter
                    push_key(key_enter);
                    return i + 1;
                }
                scan = lookup(ss3_keys, f);
            } else if (f == '~' || f == '$' || f == '^' || f == '@') {
                scan = lookup(csi_number_keys, first_param(p + 2, i - 2));
            } else {
                scan = lookup(csi_letter_keys, f);
            }
            if (scan) push_extended(scan);
            return i + 1;  // unknown sequences are dropped whole, never typed
        }
        if (b1 == key_esc) {  // ESC ESC: the first is the ESC key
            push_key(key_esc);
            return 1;
        }
        if (b1 < 128 && alt_scan.of[b1]) {
            push_alt(b1);
            return 2;
        }
        push_key(key_esc);
        return 1;
    }
    if (b == 0) {  // Ctrl-@: the PC's extended key 3, never a lone 0 that would take the next key as its scan code
        push_extended(scan_ctrl_at);
        return 1;
    }
    if (b < 0x80) {
        push_key(plain_keys.of[b]);
        return 1;
    }
    const int len = utf8_length(b);
    if (len == 0) {  // not a UTF-8 lead: a Meta key (8th bit set), else dropped
        push_alt(static_cast<std::uint8_t>(b & 0x7F));
        return 1;
    }
    char32_t cp = b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if (i >= n) {
            if (!flush) return 0;
            push_alt(static_cast<std::uint8_t>(b & 0x7F));
            return 1;
        }
        if ((p[i] & 0xC0) != 0x80) {  // the lead was a Meta key after all
            push_alt(static_cast<std::uint8_t>(b & 0x7F));
            return 1;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not characters.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = cp >= least[len] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    if (valid) {
        const int byte = cp437_from_unicode(cp);
        if (byte >= 0x80) push_key(static_cast<std::uint8_t>(byte));
    }
    return len;
}

void decode_pending(KeyDecoder& d, bool flush) {
    int used_total = 0;
    while (used_total < d.pending_len) {
        const int used = decode_one(d.pending + used_total, d.pending_len - used_total, flush);
        if (used == 0) break;
        used_total += used;
    }
    if (used_total > 0) {
        std::memmove(d.pending, d.pending + used_total, static_cast<std::size_t>(d.pending_len - used_total));
        d.pending_len -= used_total;
    }
}

}  // namespace

void local_keys_push(std::uint8_t key) {
    if (queue_count == queue_size) return;
    queue_buf[(queue_head + queue_count) % queue_size] = key;
    ++queue_count;
    idle_note_event();
}

void local_keys_push_extended(std::uint8_t scan) {
    if (queue_size - queue_count < 2) return;
    local_keys_push(0);
    local_keys_push(scan);
}

bool local_keys_waiting() { return queue_count != 0; }

std::uint8_t local_keys_pop() {
    if (queue_count == 0) return 0;
    const std::uint8_t k = queue_buf[queue_head];
    queue_head = (queue_head + 1) % queue_size;
    --queue_count;
    return k;
}

void local_keys_clear() { queue_head = queue_count = 0; }

void KeyDecoder::feed(const std::uint8_t* bytes, std::size_t n, std::uint64_t now_ms) {
    constexpr int capacity = static_cast<int>(sizeof pending);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t b = bytes[k];
        if (pending_len == capacity) {
            // No key is this long: a sequence we do not know (a report). Dropped to its end.
            pending_len = 0;
            discarding = true;
        }
        if (discarding) {
            if (csi_param(b) || csi_intermediate(b)) continue;
            discarding = false;
            if (csi_final(b)) continue;
        }
        pending[pending_len++] = b;
        decode_pending(*this, false);
    }
    if (pending_len > 0) pending_since_ms = now_ms;
}

void KeyDecoder::timeout(std::uint64_t now_ms) {
    if (pending_len == 0 || now_ms - pending_since_ms < static_cast<std::uint64_t>(key_escape_timeout_ms)) return;
    decode_pending(*this, true);
}
