#include "media/jpeg_blocks.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace tavrin::media {

// Named, since unity builds join the anonymous namespaces of several files.
namespace jpeg_blocks_walk {

// The natural (row by row) index of each zig-zag position; the entries past 63
// catch a run that a damaged scan sends beyond the block, as decoders do.
constexpr uint8_t kNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr int kMaxBlocksInMcu = 10;
constexpr std::size_t kMaxSegments = 1 << 16;
// More scans than a progressive file makes of its bands.
constexpr int kMaxScans = 256;
// The work a scan may take is bounded by the bytes the file holds, not by the
// frame it declares: a progressive scan visits every block of its planes, and
// runs of empty blocks take a few bits for thousands of them, so a small file
// declaring a large frame could make each of its scans walk every block of
// that frame. Each block visited counts the coefficients of its band. A sound
// file spends at least a bit on each block in its first DC scan, so it holds
// at most eight blocks a byte, and its scans visit each block's coefficients a
// few times over (about 190 in the usual progression): 2048 a byte leaves room
// for that, and a fixed allowance for small pictures.
constexpr uint64_t kWorkPerByte = 2048;
constexpr uint64_t kWorkAllowance = uint64_t(1) << 26;
constexpr uint64_t kBlocksPerByte = 8;

// The file's bytes in order, through a buffer of its own.
class Input {
  public:
    Input(uint64_t size, const ReadBytesAt& read) : size_(size), read_(read), buf_(1 << 16) {}
    // The next byte, or -1 at the end or when a read fails.
    int get() {
        if (at_ == len_ && !refill()) return -1;
        return buf_[at_++];
    }
    bool failed() const { return failed_; }

  private:
    bool refill() {
        if (pos_ >= size_ || failed_) return false;
        const std::size_t n = std::size_t(std::min<uint64_t>(buf_.size(), size_ - pos_));
        if (!read_(pos_, buf_.data(), n)) {
            failed_ = true;
            return false;
        }
        pos_ += n;
        at_ = 0;
        len_ = n;
        return true;
    }
    uint64_t size_, pos_ = 0;
    const ReadBytesAt& read_;
    std::vector<uint8_t> buf_;
    std::size_t at_ = 0, len_ = 0;
    bool failed_ = false;
};

struct Huffman {
    bool defined = false;
    // The first nine bits of a code: its length (high byte) and value; 0 for a
    // longer code.
    std::array<uint16_t, 512> look{};
    std::array<int32_t, 18> maxcode{};
    std::array<int32_t, 17> valoffset{};
    std::array<uint8_t, 256> values{};
};

// The table of a DHT segment: false when its code lengths do not make codes.
bool build_huffman(Huffman& h, const uint8_t counts[16], const uint8_t* values, int n) {
    h = Huffman{};
    std::memcpy(h.values.data(), values, std::size_t(n));
    int32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        h.valoffset[std::size_t(len)] = k - code;
        for (int i = 0; i < counts[len - 1]; ++i) {
            // More codes of this length than its bits can hold.
            if (code >= (1 << len)) return false;
            if (len <= 9) {
                const int shift = 9 - len;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    h.look[std::size_t((code << shift) | fill)] = uint16_t(len << 8 | h.values[std::size_t(k)]);
            }
            ++code;
            ++k;
        }
        h.maxcode[std::size_t(len)] = counts[len - 1] ? code - 1 : -1;
        code <<= 1;
    }
    h.maxcode[17] = INT32_MAX;
    h.defined = true;
    return true;
}

// The entropy-coded bits of a scan. A marker where bits are due (a damaged or
// cut file) reads as zero bits from there on, as decoders read it.
class Bits {
  public:
    explicit Bits(Input& in) : in_(in) {}
    int bits(int n) {
        if (n == 0) return 0;
        if (have_ < n) fill();
        const int v = int(acc_ >> (64 - n));
        acc_ <<= n;
        have_ -= n;
        return v;
    }
    int bit() { return bits(1); }
    // Whether a zero bit put in where the data stopped was read: the scan is cut
    // short or damaged. A sound scan ends on its own bits, before its marker.
    bool starved() const { return padded_ > uint64_t(have_); }
    int decode(const Huffman& h) {
        if (have_ < 16) fill();
        const uint16_t e = h.look[std::size_t(acc_ >> (64 - 9))];
        if (e != 0) {
            const int len = e >> 8;
            acc_ <<= len;
            have_ -= len;
            return e & 0xFF;
        }
        int len = 10;
        int32_t code = int32_t(acc_ >> (64 - len));
        while (code > h.maxcode[std::size_t(len)]) {
            if (++len > 16) {
                // No such code: a damaged scan; the block goes on with zeros.
                acc_ <<= 16;
                have_ -= 16;
                return 0;
            }
            code = int32_t(acc_ >> (64 - len));
        }
        acc_ <<= len;
        have_ -= len;
        return h.values[std::size_t(std::clamp(code + h.valoffset[std::size_t(len)], 0, 255))];
    }
    static int extend(int v, int s) { return s == 0 ? 0 : v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }
    int receive_extend(int s) {
        if (s > 16) return 0;
        return extend(bits(s), s);
    }
    // A restart marker where one is due: the bits left are dropped. Another
    // marker there stays for the end of the scan, and the rest of the scan
    // reads as zeros.
    void restart() {
        const int m = next_marker();
        if (m >= 0 && (m < 0xD0 || m > 0xD7)) marker_ = m;
        if (m < 0) ended_ = true;
    }
    // The marker that ends the scan: the bits left are dropped, and the bytes
    // up to the next marker (none in a sound file). -1 at the end of the file.
    int next_marker() {
        acc_ = 0;
        have_ = 0;
        padded_ = 0;
        if (marker_ >= 0) return std::exchange(marker_, -1);
        if (ended_) return -1;
        for (;;) {
            int b = in_.get();
            if (b < 0) return -1;
            if (b != 0xFF) continue;
            do b = in_.get();
            while (b == 0xFF);
            if (b < 0) return -1;
            if (b != 0) return b;
        }
    }

  private:
    void fill() {
        while (have_ <= 56) {
            int b = -1;
            if (marker_ < 0 && !ended_) {
                b = in_.get();
                if (b == 0xFF) {
                    int c = in_.get();
                    while (c == 0xFF) c = in_.get();
                    if (c < 0) b = -1;
                    else if (c != 0) marker_ = c, b = -1;
                }
                if (b < 0 && marker_ < 0) ended_ = true;
            }
            if (b < 0) {
                b = 0;
                padded_ += 8;
            }
            acc_ |= uint64_t(uint8_t(b)) << (56 - have_);
            have_ += 8;
        }
    }

    Input& in_;
    uint64_t acc_ = 0;
    int have_ = 0;
    uint64_t padded_ = 0;
    int marker_ = -1;
    bool ended_ = false;
};

struct Component {
    int id = 0, h = 1, v = 1, tq = 0;
    // Blocks of the picture, blocks coded (whole MCUs), blocks of whole MCUs
    // inside the picture.
    uint32_t bw = 0, bh = 0, pw = 0, ph = 0, iw = 0, ih = 0;
    bool latched = false;
    std::array<uint16_t, 64> q{};  // natural order
    int dc_pred = 0;
    bool dc_seen = false;
    // A progressive file's coefficients, pw × ph blocks of 64 (natural order).
    std::vector<int16_t> coef;
};

struct Frame {
    bool seen = false, progressive = false;
    int precision = 8;
    uint32_t width = 0, height = 0;
    int hmax = 1, vmax = 1;
    uint32_t mcux = 0, mcuy = 0, fmx = 0, fmy = 0;
    std::vector<Component> comps;
};

// One hash per block, summed in four 64-bit lanes; one sum per turn.
struct Lanes {
    std::array<uint64_t, 4> sum{};
};

// A block's hash in one lane: its bytes folded by 128-bit products with the
// lane's constants (a multiply-fold mix, as fast hashes make it). A
// cryptographic hash of each of a large picture's millions of blocks took most
// of a write's time; what the sums must tell apart is pictures, not an adversary,
// and the lanes' sum is hashed again with what the picture is.
uint64_t fold(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

// Up to eight bytes, little-endian, as a number.
uint64_t load64(const uint8_t* p, std::size_t n) {
    uint64_t v = 0;
    if (n >= 8 && std::endian::native == std::endian::little) {
        std::memcpy(&v, p, 8);
        return v;
    }
    for (std::size_t k = 0; k < n && k < 8; ++k) v |= uint64_t(p[k]) << (8 * k);
    return v;
}

uint64_t mixed(const uint8_t* p, std::size_t n, std::size_t lane) {
    constexpr uint64_t kSeeds[4] = {0x2d358dccaa6c78a5, 0x8bb84b93962eacc9, 0x4b33a62ed433d4a3, 0x4d5a2da51de1aa47};
    constexpr uint64_t kOdd1 = 0xa0761d6478bd642f, kOdd2 = 0xe7037ed1a0b428db;
    const uint64_t seed = kSeeds[lane];
    uint64_t h = seed ^ uint64_t(n) * kOdd1;
    for (std::size_t i = 0; i < n; i += 16) {
        const std::size_t left = n - i;
        const uint64_t a = load64(p + i, left), b = left > 8 ? load64(p + i + 8, left - 8) : 0;
        h = fold(a ^ kOdd1 ^ h, b ^ seed ^ kOdd2);
    }
    return fold(h ^ kOdd2, seed ^ kOdd1 ^ uint64_t(n));
}

class Walk {
  public:
    Walk(uint64_t size, const ReadBytesAt& read, const JpegBlocksWanted& wanted)
        : in_(size, read), wanted_(wanted), size_(size),
          work_left_(size > (UINT64_MAX - kWorkAllowance) / kWorkPerByte ? UINT64_MAX
                                                                         : size * kWorkPerByte + kWorkAllowance) {}
    std::optional<JpegBlocks> run();

  private:
    bool segment_bytes(std::vector<uint8_t>& out);
    bool frame(const std::vector<uint8_t>& s, bool progressive);
    bool tables(const std::vector<uint8_t>& s);
    bool quant(const std::vector<uint8_t>& s);
    // The scan's entropy data; the marker after it, or -1 at the end; -2 when
    // the scan cannot be read.
    int scan(const std::vector<uint8_t>& s);
    void block(std::size_t ci, uint32_t bx, uint32_t by, const int16_t* coef);
    void finish_progressive();
    std::string digest(int turn) const;

    Input in_;
    JpegBlocksWanted wanted_;
    uint64_t size_;
    uint64_t work_left_;  // coefficients the scans may still visit
    Frame f_;
    Huffman dc_[4], ac_[4];
    std::array<std::array<uint16_t, 64>, 4> q_{};
    std::array<bool, 4> q_defined_{};
    uint32_t restart_ = 0;
    int scans_ = 0;
    bool hold_ = false;       // a progressive file's coefficients are held
    int turns_ = 0;
    std::array<Lanes, 4> lanes_{};
};

bool Walk::segment_bytes(std::vector<uint8_t>& out) {
    const int hi = in_.get(), lo = in_.get();
    if (hi < 0 || lo < 0) return false;
    const int len = hi << 8 | lo;
    if (len < 2) return false;
    out.resize(std::size_t(len - 2));
    for (auto& b : out) {
        const int c = in_.get();
        if (c < 0) return false;
        b = uint8_t(c);
    }
    return true;
}

bool Walk::frame(const std::vector<uint8_t>& s, bool progressive) {
    if (f_.seen || s.size() < 6) return false;
    f_.seen = true;
    f_.progressive = progressive;
    f_.precision = s[0];
    f_.height = uint32_t(s[1] << 8 | s[2]);
    f_.width = uint32_t(s[3] << 8 | s[4]);
    const int n = s[5];
    if ((f_.precision != 8 && f_.precision != 12) || f_.width == 0 || f_.height == 0 || n < 1 || n > 4 ||
        s.size() != std::size_t(6 + 3 * n))
        return false;
    for (int i = 0; i < n; ++i) {
        Component c;
        c.id = s[std::size_t(6 + 3 * i)];
        c.h = s[std::size_t(7 + 3 * i)] >> 4;
        c.v = s[std::size_t(7 + 3 * i)] & 15;
        c.tq = s[std::size_t(8 + 3 * i)];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
        f_.hmax = std::max(f_.hmax, c.h);
        f_.vmax = std::max(f_.vmax, c.v);
        f_.comps.push_back(c);
    }
    auto ceil_div = [](uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); };
    f_.mcux = ceil_div(f_.width, 8u * uint32_t(f_.hmax));
    f_.mcuy = ceil_div(f_.height, 8u * uint32_t(f_.vmax));
    f_.fmx = f_.width / (8u * uint32_t(f_.hmax));
    f_.fmy = f_.height / (8u * uint32_t(f_.vmax));
    uint64_t held = 0, blocks = 0;
    for (Component& c : f_.comps) {
        c.bw = ceil_div(ceil_div(uint64_t(f_.width) * uint64_t(c.h), uint64_t(f_.hmax)), 8);
        c.bh = ceil_div(ceil_div(uint64_t(f_.height) * uint64_t(c.v), uint64_t(f_.vmax)), 8);
        c.pw = f_.mcux * uint32_t(c.h);
        c.ph = f_.mcuy * uint32_t(c.v);
        c.iw = f_.fmx * uint32_t(c.h);
        c.ih = f_.fmy * uint32_t(c.v);
        held += uint64_t(c.pw) * c.ph * 64 * sizeof(int16_t);
        blocks += uint64_t(c.pw) * c.ph;
    }
    // A picture smaller than an MCU has no whole one to tell it by.
    turns_ = f_.fmx > 0 && f_.fmy > 0 ? wanted_.turns : 0;
    if (progressive) {
        // More blocks than the file has bits cannot all be in it: not held.
        const bool can_hold = size_ > UINT64_MAX / kBlocksPerByte || blocks <= size_ * kBlocksPerByte;
        if (turns_ > 0 && held <= wanted_.coefficient_budget && can_hold) {
            hold_ = true;
            for (Component& c : f_.comps) c.coef.assign(std::size_t(c.pw) * c.ph * 64, 0);
        } else {
            turns_ = 0;
        }
    }
    return true;
}

bool Walk::tables(const std::vector<uint8_t>& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 17) return false;
        const int tc = s[at] >> 4, th = s[at] & 15;
        if (tc > 1 || th > 3) return false;
        uint8_t counts[16];
        int n = 0;
        for (int i = 0; i < 16; ++i) n += counts[i] = s[at + 1 + std::size_t(i)];
        if (n > 256 || s.size() - at - 17 < std::size_t(n)) return false;
        if (!build_huffman(tc == 0 ? dc_[th] : ac_[th], counts, s.data() + at + 17, n)) return false;
        at += 17 + std::size_t(n);
    }
    return true;
}

bool Walk::quant(const std::vector<uint8_t>& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        const int pq = s[at] >> 4, tq = s[at] & 15;
        if (pq > 1 || tq > 3) return false;
        const std::size_t need = pq ? 128 : 64;
        if (s.size() - at - 1 < need) return false;
        for (int k = 0; k < 64; ++k)
            q_[std::size_t(tq)][kNatural[k]] =
                pq ? uint16_t(s[at + 1 + 2 * std::size_t(k)] << 8 | s[at + 2 + 2 * std::size_t(k)])
                   : s[at + 1 + std::size_t(k)];
        q_defined_[std::size_t(tq)] = true;
        at += 1 + need;
    }
    return true;
}

// A block done: hashed once per turn where it lies in whole MCUs.
void Walk::block(std::size_t ci, uint32_t bx, uint32_t by, const int16_t* coef) {
    const Component& c = f_.comps[ci];
    if (turns_ == 0 || bx >= c.iw || by >= c.ih) return;
    struct Item {
        uint8_t comp;
        uint8_t pos[8];
        uint8_t coef[128];
    } item{};
    item.comp = uint8_t(ci);
    for (int t = 0; t < turns_; ++t) {
        // Turned clockwise t times: where the block lands in the turned grid of
        // whole MCUs, and its coefficients (row a, column b) in place.
        uint32_t x = bx, y = by;
        switch (t) {
            case 1: x = c.ih - 1 - by, y = bx; break;
            case 2: x = c.iw - 1 - bx, y = c.ih - 1 - by; break;
            case 3: x = by, y = c.iw - 1 - bx; break;
            default: break;
        }
        for (int k = 0; k < 4; ++k) {
            item.pos[k] = uint8_t(x >> (8 * k));
            item.pos[4 + k] = uint8_t(y >> (8 * k));
        }
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) {
                int v;
                switch (t) {
                    case 1: v = (b & 1) ? -coef[b * 8 + a] : coef[b * 8 + a]; break;
                    case 2: v = ((a + b) & 1) ? -coef[a * 8 + b] : coef[a * 8 + b]; break;
                    case 3: v = (a & 1) ? -coef[b * 8 + a] : coef[b * 8 + a]; break;
                    default: v = coef[a * 8 + b]; break;
                }
                const uint16_t u = uint16_t(int16_t(v));
                item.coef[2 * (a * 8 + b)] = uint8_t(u);
                item.coef[2 * (a * 8 + b) + 1] = uint8_t(u >> 8);
            }
        const auto* bytes = reinterpret_cast<const uint8_t*>(&item);
        for (std::size_t lane = 0; lane < 4; ++lane)
            lanes_[std::size_t(t)].sum[lane] += mixed(bytes, sizeof item, lane);
    }
}

int Walk::scan(const std::vector<uint8_t>& s) {
    if (!f_.seen || s.empty() || ++scans_ > kMaxScans) return -2;
    const int ns = s[0];
    if (ns < 1 || ns > 4 || s.size() != std::size_t(4 + 2 * ns)) return -2;
    std::size_t ci[4];
    int td[4], ta[4];
    for (int i = 0; i < ns; ++i) {
        const int id = s[std::size_t(1 + 2 * i)];
        std::size_t found = f_.comps.size();
        for (std::size_t k = 0; k < f_.comps.size(); ++k)
            if (f_.comps[k].id == id) found = k;
        if (found == f_.comps.size()) return -2;
        for (int j = 0; j < i; ++j)
            if (ci[j] == found) return -2;
        ci[i] = found;
        td[i] = s[std::size_t(2 + 2 * i)] >> 4;
        ta[i] = s[std::size_t(2 + 2 * i)] & 15;
        if (td[i] > 3 || ta[i] > 3) return -2;
    }
    const int ss = s[std::size_t(1 + 2 * ns)], se = s[std::size_t(2 + 2 * ns)];
    const int ah = s[std::size_t(3 + 2 * ns)] >> 4, al = s[std::size_t(3 + 2 * ns)] & 15;
    const bool dc_scan = ss == 0;
    if (!f_.progressive) {
        if (ss != 0 || se != 63 || ah != 0 || al != 0) return -2;
    } else {
        if (ss > se || se > 63 || (ss == 0 && se != 0) || (ss > 0 && ns != 1) || al > 13 ||
            (ah != 0 && al != ah - 1))
            return -2;
    }
    int blocks_in_mcu = 0;
    for (int i = 0; i < ns; ++i) {
        Component& c = f_.comps[ci[i]];
        blocks_in_mcu += ns == 1 ? 1 : c.h * c.v;
        // The table a component is quantised by is the one defined when its
        // first scan begins.
        if (!c.latched) {
            if (!q_defined_[std::size_t(c.tq)]) return -2;
            c.q = q_[std::size_t(c.tq)];
            c.latched = true;
        }
        const bool needs_dc = !f_.progressive || (dc_scan && ah == 0);
        const bool needs_ac = !f_.progressive || !dc_scan;
        if (needs_dc && !dc_[td[i]].defined) return -2;
        if (needs_ac && !ac_[ta[i]].defined) return -2;
        if (f_.progressive && dc_scan && ah != 0 && !c.dc_seen) return -2;
        c.dc_pred = 0;
    }
    if (blocks_in_mcu > kMaxBlocksInMcu) return -2;

    Bits bits(in_);

    const uint64_t mcus = ns == 1 ? uint64_t(f_.comps[ci[0]].bw) * f_.comps[ci[0]].bh : uint64_t(f_.mcux) * f_.mcuy;
    const uint64_t work = mcus * uint64_t(blocks_in_mcu) * (f_.progressive ? uint64_t(se - ss + 1) : 64);
    if (work > work_left_) return -2;
    work_left_ -= work;
    uint32_t eobrun = 0;
    int16_t scratch[64];
    uint32_t until_restart = restart_;
    for (uint64_t m = 0; m < mcus; ++m) {
        if (restart_ != 0) {
            if (until_restart == 0) {
                bits.restart();
                for (int i = 0; i < ns; ++i) f_.comps[ci[i]].dc_pred = 0;
                eobrun = 0;
                until_restart = restart_;
            }
            --until_restart;
        }
        for (int i = 0; i < ns; ++i) {
            Component& c = f_.comps[ci[i]];
            const int bh = ns == 1 ? 1 : c.v, bwid = ns == 1 ? 1 : c.h;
            for (int yy = 0; yy < bh; ++yy)
                for (int xx = 0; xx < bwid; ++xx) {
                    uint32_t bx, by;
                    if (ns == 1) {
                        bx = uint32_t(m % c.bw);
                        by = uint32_t(m / c.bw);
                    } else {
                        bx = uint32_t(m % f_.mcux) * uint32_t(c.h) + uint32_t(xx);
                        by = uint32_t(m / f_.mcux) * uint32_t(c.v) + uint32_t(yy);
                    }
                    int16_t* coef = scratch;
                    if (hold_) coef = &c.coef[(std::size_t(by) * c.pw + bx) * 64];
                    if (!f_.progressive) {
                        std::memset(scratch, 0, sizeof scratch);
                        const int t = bits.decode(dc_[td[i]]);
                        c.dc_pred += bits.receive_extend(t);
                        coef[0] = int16_t(c.dc_pred);
                        for (int k = 1; k < 64; ++k) {
                            const int rs = bits.decode(ac_[ta[i]]);
                            const int r = rs >> 4, sz = rs & 15;
                            if (sz) {
                                k += r;
                                coef[kNatural[k]] = int16_t(bits.receive_extend(sz));
                            } else {
                                if (r != 15) break;
                                k += 15;
                            }
                        }
                        block(ci[i], bx, by, coef);
                    } else if (dc_scan && ah == 0) {
                        const int t = bits.decode(dc_[td[i]]);
                        c.dc_pred += bits.receive_extend(t);
                        const int16_t v = int16_t(uint32_t(c.dc_pred) << al);
                        if (hold_) coef[0] = v;
                    } else if (dc_scan) {
                        if (bits.bit() && hold_) coef[0] = int16_t(coef[0] | (1 << al));
                    } else if (ah == 0) {
                        if (eobrun > 0) {
                            --eobrun;
                            continue;
                        }
                        for (int k = ss; k <= se; ++k) {
                            const int rs = bits.decode(ac_[ta[i]]);
                            const int r = rs >> 4, sz = rs & 15;
                            if (sz) {
                                k += r;
                                coef[kNatural[k]] = int16_t(uint32_t(bits.receive_extend(sz)) << al);
                            } else if (r == 15) {
                                k += 15;
                            } else {
                                eobrun = 1u << r;
                                if (r) eobrun += uint32_t(bits.bits(r));
                                --eobrun;
                                break;
                            }
                        }
                    } else {
                        const int p1 = 1 << al, m1 = -1 * (1 << al);
                        int k = ss;
                        auto refine = [&](int16_t& x) {
                            if (bits.bit() && (x & p1) == 0) x = int16_t(x >= 0 ? x + p1 : x + m1);
                        };
                        if (eobrun == 0) {
                            for (; k <= se; ++k) {
                                const int rs = bits.decode(ac_[ta[i]]);
                                int r = rs >> 4, sz = rs & 15, val = 0;
                                if (sz) {
                                    val = bits.bit() ? p1 : m1;
                                } else if (r != 15) {
                                    eobrun = 1u << r;
                                    if (r) eobrun += uint32_t(bits.bits(r));
                                    break;
                                }
                                do {
                                    int16_t& x = coef[kNatural[k]];
                                    if (x != 0) {
                                        refine(x);
                                    } else {
                                        if (--r < 0) break;
                                    }
                                    ++k;
                                } while (k <= se);
                                if (val) coef[kNatural[k]] = int16_t(val);
                            }
                        }
                        if (eobrun > 0) {
                            for (; k <= se; ++k) {
                                int16_t& x = coef[kNatural[k]];
                                if (x != 0) refine(x);
                            }
                            --eobrun;
                        }
                    }
                }
        }
        if (bits.starved()) return -2;
    }
    if (f_.progressive && dc_scan && ah == 0)
        for (int i = 0; i < ns; ++i) f_.comps[ci[i]].dc_seen = true;
    return bits.next_marker();
}

void Walk::finish_progressive() {
    for (std::size_t i = 0; i < f_.comps.size(); ++i) {
        const Component& c = f_.comps[i];
        for (uint32_t by = 0; by < c.ph; ++by)
            for (uint32_t bx = 0; bx < c.pw; ++bx) block(i, bx, by, &c.coef[(std::size_t(by) * c.pw + bx) * 64]);
    }
}

// The sums of one turn, with what the picture is: precision, planes, their
// sampling and quantisation (turned alike), the grid of whole MCUs.
std::string Walk::digest(int turn) const {
    const bool across = turn % 2 == 1;
    std::string head = "tavrin-jpeg-blocks-1";
    head += char(f_.precision);
    head += char(f_.comps.size());
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) head += char(uint8_t(v >> (8 * k)));
    };
    put32(across ? f_.fmy : f_.fmx);
    put32(across ? f_.fmx : f_.fmy);
    for (const Component& c : f_.comps) {
        head += char(c.id);
        head += char(across ? c.v : c.h);
        head += char(across ? c.h : c.v);
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b) {
                const uint16_t q = across ? c.q[std::size_t(b * 8 + a)] : c.q[std::size_t(a * 8 + b)];
                head += char(uint8_t(q));
                head += char(uint8_t(q >> 8));
            }
    }
    for (uint64_t w : lanes_[std::size_t(turn)].sum)
        for (int k = 0; k < 8; ++k) head += char(uint8_t(w >> (8 * k)));
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(head.data()), head.size(), nullptr, 0);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::optional<JpegBlocks> Walk::run() {
    if (in_.get() != 0xFF || in_.get() != 0xD8) return std::nullopt;
    std::vector<uint8_t> seg;
    int marker = -1;
    for (std::size_t n = 0; n < kMaxSegments; ++n) {
        if (marker < 0) {
            // The next marker: fill bytes allowed, nothing else between segments.
            int b = in_.get();
            if (b != 0xFF) {
                if (b < 0 && f_.seen && hold_) break;
                return std::nullopt;
            }
            do b = in_.get();
            while (b == 0xFF);
            if (b < 0) return std::nullopt;
            marker = b;
        }
        const int m = std::exchange(marker, -1);
        if (m == 0xD9) break;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0xD8) return std::nullopt;
        if (!segment_bytes(seg)) {
            if (f_.seen && (hold_ || m == 0xDA)) break;
            return std::nullopt;
        }
        switch (m) {
            case 0xC0:
            case 0xC1:
            case 0xC2:
                if (!frame(seg, m == 0xC2)) return std::nullopt;
                // Nothing asked of this picture: what it is was all there was to know.
                if (turns_ == 0) return JpegBlocks{};
                break;
            case 0xC4:
                if (!tables(seg)) return std::nullopt;
                break;
            case 0xDB:
                if (!quant(seg)) return std::nullopt;
                break;
            case 0xDD:
                if (seg.size() != 2) return std::nullopt;
                restart_ = uint32_t(seg[0] << 8 | seg[1]);
                break;
            case 0xDA: {
                const int next = scan(seg);
                if (next == -2) return std::nullopt;
                if (next == -1) {
                    marker = 0xD9;
                    break;
                }
                // What follows a scan in a sound file; anything else is a damaged
                // scan that ran on, and the picture ends there.
                const bool follows = next == 0xC4 || next == 0xDB || next == 0xDD || next == 0xDA ||
                                     next == 0xD9 || (next >= 0xE0 && next <= 0xEF) || next == 0xFE;
                marker = follows ? next : 0xD9;
                break;
            }
            default:
                // Arithmetic coding, lossless and hierarchical frames, a line
                // count after the first scan: not read here.
                if ((m >= 0xC3 && m <= 0xCF) || m == 0xDC || m == 0xDE || m == 0xDF) return std::nullopt;
                break;
        }
    }
    if (in_.failed() || !f_.seen) return std::nullopt;
    for (const Component& c : f_.comps)
        if (!c.latched) return std::nullopt;
    if (hold_) finish_progressive();
    JpegBlocks out;
    for (int t = 0; t < turns_; ++t) out.digests.push_back(digest(t));
    return out;
}

}  // namespace jpeg_blocks_walk

std::optional<JpegBlocks> read_jpeg_blocks(uint64_t size, const ReadBytesAt& read, const JpegBlocksWanted& wanted) {
    jpeg_blocks_walk::Walk walk(size, read, wanted);
    return walk.run();
}

}  // namespace tavrin::media
