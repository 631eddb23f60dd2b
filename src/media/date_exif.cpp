// The one translation unit of the date write-back that includes exiv2.
#include "media/date_exif.hpp"

// exiv2 0.27 still hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "domain/datetime.hpp"
#include "lib/json.hpp"
#include "media/edit_exif.hpp"
#include "media/heif_exif.hpp"
#include "media/png_chunks.hpp"

namespace tavrin::media {

namespace {

struct DateTag {
    const char* group;  // "Image" is IFD0, "Photo" the Exif IFD
    uint16_t tag;
};

constexpr DateTag kDateTimeOriginal{"Photo", 0x9003};
constexpr DateTag kDateTimeDigitized{"Photo", 0x9004};
constexpr DateTag kDateTime{"Image", 0x0132};
constexpr DateTag kOffsetTime{"Photo", 0x9010};
constexpr DateTag kOffsetTimeOriginal{"Photo", 0x9011};
constexpr DateTag kOffsetTimeDigitized{"Photo", 0x9012};

constexpr DateTag kAllDateTags[] = {kDateTimeOriginal, kDateTimeDigitized, kDateTime,
                                    kOffsetTime,       kOffsetTimeOriginal, kOffsetTimeDigitized};
constexpr DateTag kDates[] = {kDateTimeOriginal, kDateTimeDigitized, kDateTime};
constexpr DateTag kOffsets[] = {kOffsetTimeOriginal, kOffsetTimeDigitized, kOffsetTime};

Exiv2::ExifKey key_of(const DateTag& t) { return Exiv2::ExifKey(t.tag, t.group); }

bool has(const Exiv2::ExifData& data, const DateTag& t) {
    return data.findKey(key_of(t)) != data.end();
}

void erase_all(Exiv2::ExifData& data, const DateTag& t) {
    for (auto it = data.findKey(key_of(t)); it != data.end(); it = data.findKey(key_of(t)))
        data.erase(it);
}

void set_ascii(Exiv2::ExifData& data, const DateTag& t, const std::string& text) {
    erase_all(data, t);
    Exiv2::AsciiValue value(text);
    data.add(key_of(t), &value);
}

std::string to_hex(const std::vector<Exiv2::byte>& bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::optional<std::vector<Exiv2::byte>> from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<Exiv2::byte> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string pair = hex.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return std::nullopt;
        out.push_back(Exiv2::byte(v));
    }
    return out;
}

std::unique_ptr<Exiv2::Image> open_file(const std::filesystem::path& file) {
    init_exiv2();
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    return std::unique_ptr<Exiv2::Image>(image.release());
}

// exiv2 writes a PNG's EXIF as a text chunk that few readers (our prober among
// them) look at; the tags go into the standard eXIf chunk instead, right after
// IHDR, replacing any eXIf chunk the file had.
std::optional<std::string> write_png_exif(const std::filesystem::path& file,
                                          const Exiv2::ExifData& data) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "cannot open the PNG file";
        std::ostringstream ss;
        ss << in.rdbuf();
        bytes = ss.str();
    }
    std::string exif;
    if (!data.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, data);
        exif.assign(blob.begin(), blob.end());
    }
    std::string out;
    if (auto bad = png_with_exif(bytes, exif, out)) return bad;
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o.write(out.data(), std::streamsize(out.size()));
    o.close();
    if (!o) return "cannot write the PNG file";
    return std::nullopt;
}

// exiv2 reads a HEIF's EXIF but cannot write it: the block is encoded here and
// put into the file's Exif item by our own rewriter.
std::optional<std::string> write_heif_exif(const std::filesystem::path& file,
                                           const Exiv2::ExifData& data, Exiv2::ByteOrder order) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "cannot open the HEIF file";
        std::ostringstream ss;
        ss << in.rdbuf();
        bytes = ss.str();
    }
    if (order == Exiv2::invalidByteOrder) order = Exiv2::bigEndian;
    Exiv2::Blob blob;
    if (!data.empty()) Exiv2::ExifParser::encode(blob, order, data);
    std::string tiff(blob.begin(), blob.end());
    // The item stays a readable block even when no tag is left in it.
    if (tiff.empty()) tiff.assign("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    std::string out;
    if (auto bad = heif_with_exif(bytes, tiff, out)) return bad;
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o.write(out.data(), std::streamsize(out.size()));
    o.close();
    if (!o) return "cannot write the HEIF file";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> exif_date_text(int64_t secs) {
    auto c = domain::civil_from_unix_secs(secs);
    if (!c) return std::nullopt;
    return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", c->year(), c->month(), c->day(),
                       c->hour(), c->minute(), c->second());
}

std::string exif_offset_text(int64_t minutes) {
    char sign = minutes < 0 ? '-' : '+';
    int64_t a = std::llabs(minutes);
    return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

std::expected<std::string, DateTagReadError> read_date_tags(const std::filesystem::path& file) {
    Json saved = Json::array();
    try {
        auto image = open_file(file);
        const auto& data = image->exifData();
        for (const auto& t : kAllDateTags) {
            for (const auto& d : data) {
                if (d.tag() != t.tag || d.groupName() != t.group) continue;
                std::vector<Exiv2::byte> bytes(std::size_t(d.value().size()));
                if (!bytes.empty()) d.value().copy(bytes.data(), Exiv2::littleEndian);
                saved.push_back(Json{{"group", t.group},
                                     {"tag", t.tag},
                                     {"type", int(d.value().typeId())},
                                     {"bytes", to_hex(bytes)}});
            }
        }
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (what.find("No EXIF data") == std::string::npos)
            return std::unexpected(DateTagReadError{false, what});
    } catch (...) {
        return std::unexpected(DateTagReadError{true, {}});
    }
    return saved.dump();
}

std::optional<std::string> change_date_tags(const std::filesystem::path& file,
                                            const DateTagChange& change) {
    try {
        // The saved set is checked whole before the file is opened for writing.
        std::vector<std::pair<DateTag, Exiv2::Value::AutoPtr>> restore;
        if (change.mode == DateTagChange::Mode::Restore) {
            auto parsed = Json::parse(change.saved, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_array()) return "保存的日期标签无法读取";
            for (const auto& item : parsed) {
                if (!item.is_object() || !item.contains("group") || !item.contains("tag") ||
                    !item.contains("type") || !item.contains("bytes"))
                    return "保存的日期标签无法读取";
                const DateTag* which = nullptr;
                for (const auto& t : kAllDateTags)
                    if (item["group"] == t.group && item["tag"] == t.tag) which = &t;
                auto bytes = item["bytes"].is_string()
                                 ? from_hex(item["bytes"].get<std::string>())
                                 : std::nullopt;
                if (!which || !item["type"].is_number_integer() || !bytes)
                    return "保存的日期标签无法读取";
                auto value = Exiv2::Value::create(Exiv2::TypeId(item["type"].get<int>()));
                if (value->read(bytes->data(), long(bytes->size()), Exiv2::littleEndian) != 0)
                    return "保存的日期标签无法读取";
                restore.emplace_back(*which, std::move(value));
            }
        }
        auto image = open_file(file);
        Exiv2::ExifData data = image->exifData();
        switch (change.mode) {
            case DateTagChange::Mode::Set: {
                bool digitized = has(data, kDateTimeDigitized), plain = has(data, kDateTime);
                set_ascii(data, kDateTimeOriginal, change.date_text);
                if (digitized) set_ascii(data, kDateTimeDigitized, change.date_text);
                if (plain) set_ascii(data, kDateTime, change.date_text);
                if (change.offset_text)
                    for (const auto& t : kOffsets)
                        if (has(data, t)) set_ascii(data, t, *change.offset_text);
                break;
            }
            case DateTagChange::Mode::Remove:
                for (const auto& t : kDates) erase_all(data, t);
                break;
            case DateTagChange::Mode::Restore:
                for (const auto& t : kAllDateTags) erase_all(data, t);
                for (const auto& [t, value] : restore) data.add(key_of(t), value.get());
                break;
        }
        if (image->imageType() == Exiv2::ImageType::png) {
            image.reset();
            return write_png_exif(file, data);
        }
        if (image->imageType() == Exiv2::ImageType::bmff) {
            Exiv2::ByteOrder order = image->byteOrder();
            image.reset();
            return write_heif_exif(file, data, order);
        }
        image->setExifData(data);
        image->writeMetadata();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown exiv2 failure");
    }
}

}  // namespace tavrin::media

#pragma GCC diagnostic pop
