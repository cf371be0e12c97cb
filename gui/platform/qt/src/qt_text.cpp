#include "qt_internal.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QTextLayout>

#include <bit>
#include <cmath>
#include <unordered_set>

namespace gui::qt {

int ReferenceDevice::metric(PaintDeviceMetric m) const {
    switch (m) {
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 72;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    case PdmDepth:
        return 32;
    case PdmNumColors:
        return INT_MAX;
    case PdmWidth:
    case PdmHeight:
        return 1 << 20;
    case PdmWidthMM:
    case PdmHeightMM:
        return int((1 << 20) * 25.4 / 72);
    }
    return 0;
}

// Family names of the other desktop that stand for the UI and monospace fonts here.
static bool is_ui_alias(const std::string& f) {
    return f == ".SystemUIFont" || f == "system-ui";
}
static bool is_mono_alias(const std::string& f) {
    return f == "Menlo" || f == "monospace" || f == "ui-monospace";
}

// The desktop's families are asked for when first needed, not when the text system is made: a
// face resolved before the program adds its own fonts would be resolved twice, since adding
// fonts drops every face Qt has made so far, and the monospace family is asked for only where a
// monospace alias is used.
QtText::QtText() = default;

const QString& QtText::ui_family() {
    if (!ui_family_)
        ui_family_ = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    return *ui_family_;
}

const QString& QtText::mono_family() {
    if (!mono_family_) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (!QFontInfo(mono).fixedPitch()) {
            // Some themes report a proportional "fixed" font; ask fontconfig for monospace.
            QFont m("monospace");
            m.setStyleHint(QFont::TypeWriter);
            mono = m;
        }
        mono_family_ = QFontInfo(mono).family();
    }
    return *mono_family_;
}

QtText::~QtText() = default;

Result<void> QtText::add_fonts(std::span<const std::span<const std::byte>> fonts) {
    for (auto f : fonts) {
        QByteArray data(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
        if (QFontDatabase::addApplicationFontFromData(data) < 0)
            return fail("could not load a font file");
    }
    sized_.clear();
    advances_.clear();
    facts_.clear();
    shaping_.clear();
    pieces_.clear();
    old_pieces_.clear();
    return {};
}

QString QtText::map_family(const std::string& family) {
    if (family.empty() || is_ui_alias(family)) {
        if (!family.empty() && family[0] != '.' && QFontDatabase::hasFamily(to_qstring(family)))
            return to_qstring(family);
        return ui_family();
    }
    if (is_mono_alias(family) && !QFontDatabase::hasFamily(to_qstring(family)))
        return mono_family();
    return to_qstring(family);
}

// Whether `r` is a face of an installed font. Where no installed font covers a script, Qt shapes
// in a stand-in that draws boxes: it has no pixel size, no font tables and no family, and asking
// it for its family name crashes.
static bool installed_face(const QRawFont& r) {
    return r.isValid() && r.pixelSize() > 0 && !r.fontTable("head").isEmpty();
}

// Only for installed faces.
static QString face_key(const QRawFont& r) {
    return r.familyName() + QChar(0x1f) + r.styleName() + QChar(0x1f) +
           QString::number(r.weight()) + QChar(0x1f) + QString::number(int(r.style()));
}

FontId QtText::resolve(const Font& font) {
    RequestKey key{font.family, font.fallbacks, font.weight, font.italic};
    for (auto& [k, id] : requests_)
        if (k == key)
            return id;
    QFont q;
    QStringList families;
    families << map_family(font.family);
    for (auto& f : font.fallbacks)
        families << map_family(f);
    // The desktop's fonts last, so a missing family still resolves to something sensible.
    families << ui_family();
    families.removeDuplicates();
    q.setFamilies(families);
    q.setWeight(QFont::Weight(std::clamp<int>(font.weight, 100, 900)));
    q.setItalic(font.italic);
    q.setHintingPreference(QFont::PreferNoHinting);
    q.setPointSizeF(16);
    // The first family the database has is the primary face.
    QFont primary = q;
    for (auto& f : families)
        if (QFontDatabase::hasFamily(f)) {
            primary.setFamilies({f});
            break;
        }
    QRawFont raw = QRawFont::fromFont(primary);
    if (!installed_face(raw))
        raw = QRawFont();
    Face face{q, raw, to_std(raw.isValid() ? raw.familyName() : QFontInfo(primary).family())};
    faces_.push_back(std::move(face));
    FontId id = FontId(faces_.size());
    if (raw.isValid() && !by_face_.contains(face_key(raw)))
        by_face_.insert(face_key(raw), id);
    requests_.emplace_back(std::move(key), id);
    return id;
}

FontId QtText::face_for(const QRawFont& raw, const QFont& request) {
    QString k = face_key(raw);
    if (auto it = by_face_.find(k); it != by_face_.end())
        return *it;
    QFont q = request;
    q.setFamilies({raw.familyName()});
    faces_.push_back(Face{q, raw, to_std(raw.familyName())});
    FontId id = FontId(faces_.size());
    by_face_.insert(k, id);
    return id;
}

std::string QtText::family(FontId id) {
    if (id == 0 || id > faces_.size())
        return to_std(ui_family());
    return faces_[id - 1].name;
}

namespace {

// What `make` gives for a face at a size, made once and kept in `cache`.
template <class T, class Make>
const T& at_size(QHash<quint64, T>& cache, FontId id, float size, Make make) {
    quint64 key = (quint64(id) << 32) | std::bit_cast<uint32_t>(size);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, make());
    return *it;
}

} // namespace

const QRawFont& QtText::raw_font(FontId id, float size) {
    if (id == 0 || id > faces_.size())
        id = resolve(Font{});
    return at_size(sized_, id, size, [&] {
        QRawFont r = faces_[id - 1].raw;
        r.setPixelSize(size);
        return r;
    });
}

FontMetrics QtText::metrics(FontId id, float size) {
    const QRawFont& r = raw_font(id, size);
    FontMetrics m;
    if (!r.isValid()) {
        m.ascent = 0.8f * size;
        m.descent = 0.2f * size;
        return m;
    }
    m.ascent = float(r.ascent());
    m.descent = float(r.descent());
    m.line_gap = float(r.leading());
    m.underline_position = float(r.underlinePosition());
    m.underline_thickness = std::max(1.f, float(r.lineThickness()));
    m.strike_position = float(r.xHeight()) / 2;
    return m;
}

Result<float> QtText::advance(FontId id, float size, char32_t c) {
    uint64_t key = (uint64_t(id & 0xffff) << 48) |
                   (uint64_t(std::lround(std::clamp(size, 0.f, 1000.f) * 64)) << 24) |
                   uint64_t(c & 0x1fffff);
    if (auto it = advances_.find(key); it != advances_.end())
        return it->second;
    const QRawFont& r = raw_font(id, size);
    float adv = -1;
    if (r.isValid() && r.supportsCharacter(uint(c))) {
        QString s = QString::fromUcs4(&c, 1);
        auto glyphs = r.glyphIndexesForString(s);
        auto advs = r.advancesForGlyphIndexes(glyphs);
        adv = 0;
        for (auto& a : advs)
            adv += float(a.x());
    } else {
        // Not in the primary face: let shaping find a fallback face.
        std::string utf8 = to_std(QString::fromUcs4(&c, 1));
        PlatformRun run{utf8.size(), id == 0 ? resolve(Font{}) : id};
        auto shaped = shape(utf8, size, std::span(&run, 1));
        bool found = false;
        for (auto& sr : shaped.runs)
            for (auto& g : sr.glyphs)
                found = found || g.id != 0;
        if (found)
            adv = shaped.width;
    }
    if (adv < 0)
        return fail("no font has the character");
    advances_.emplace(key, adv);
    return adv;
}

namespace {
// Whether a code point keeps one glyph per code point in logical order in every face we ship.
bool simple_code_point(char32_t c) {
    return c < 0x0300 || (c >= 0x0370 && c < 0x0483) ||
           (c >= 0x0400 && c < 0x0590 && !(c >= 0x0483 && c <= 0x0489));
}

// The text as the code points Qt shapes, with the maps between UTF-16 units and UTF-8 bytes.
struct Utf16Text {
    std::vector<char32_t> cps;
    std::vector<uint32_t> byte_of_unit; // UTF-16 unit -> UTF-8 byte, then the text's end
    std::vector<uint32_t> unit_of_byte; // UTF-8 byte -> UTF-16 unit, then the units' end
    bool simple = true;                 // simple code points only, and no tab
};

// Decode ourselves so the UTF-16 string and the byte map agree on invalid bytes.
Utf16Text decode(std::string_view text) {
    Utf16Text t;
    t.unit_of_byte.assign(text.size() + 1, 0);
    t.cps.reserve(text.size());
    t.byte_of_unit.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t c = decode_utf8(text, i);
        for (size_t b = start; b < i; ++b)
            t.unit_of_byte[b] = uint32_t(t.byte_of_unit.size());
        t.cps.push_back(c);
        t.byte_of_unit.push_back(uint32_t(start));
        if (c >= 0x10000)
            t.byte_of_unit.push_back(uint32_t(start));
        t.simple = t.simple && simple_code_point(c) && c != '\t';
    }
    t.unit_of_byte[text.size()] = uint32_t(t.byte_of_unit.size());
    t.byte_of_unit.push_back(uint32_t(text.size()));
    return t;
}

// Lays `layout` out as one left-to-right line that never wraps.
QTextLine single_line(QTextLayout& layout) {
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setTextDirection(Qt::LeftToRight);
    opt.setUseDesignMetrics(true);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e7);
    layout.endLayout();
    return line;
}

// The glyph every font draws for a character it lacks, a box in most.
constexpr quint32 missing_glyph = 0;

// A shaped glyph and the face it was shaped in.
struct Placed {
    Glyph g;
    FontId font;
};

// The glyphs in visual order, as runs of one face each.
void group_runs(std::vector<Placed>& all, std::vector<PlatformShapedRun>& runs) {
    std::stable_sort(all.begin(), all.end(),
                     [](const Placed& a, const Placed& b) { return a.g.x < b.g.x; });
    for (auto& p : all) {
        if (runs.empty() || runs.back().font != p.font)
            runs.push_back(PlatformShapedRun{p.font, {}});
        runs.back().glyphs.push_back(p.g);
    }
}

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
// Letters that may be reordered by bidi, and bidi controls.
bool maybe_rtl(char32_t c) {
    return (c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) ||
           (c >= 0xfe70 && c <= 0xfeff) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200f || c == 0x061c ||
           (c >= 0x10800 && c <= 0x10fff) || (c >= 0x1e800 && c <= 0x1efff);
}
// Strong left-to-right letters that never join or reorder among themselves.
bool strong_ltr(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7) || (c >= 0x0388 && c <= 0x03ff) ||
           (c >= 0x0400 && c <= 0x0481) || (c >= 0x048a && c <= 0x052f);
}
// Hebrew letters (Arabic letters join and form ligatures, so they go cluster by cluster).
bool strong_rtl(char32_t c) {
    return c >= 0x05d0 && c <= 0x05ea;
}
uint64_t glyph_key(quint32 id, qreal x) {
    return (uint64_t(id) << 32) | uint32_t(int32_t(std::lround(x * 64)));
}

// (glyph id, x) -> UTF-8 byte index of the glyph's cluster.
using ClusterBytes = std::unordered_map<uint64_t, uint32_t>;

// The class of each UTF-16 unit: 0 and 1 for plain letters of one direction (left-to-right,
// right-to-left) that may be asked for as a run, 2 for what goes cluster by cluster.
std::vector<uint8_t> unit_classes(const Utf16Text& t, int n) {
    bool rtl = false, overrides = false;
    for (char32_t c : t.cps) {
        rtl = rtl || maybe_rtl(c);
        // Embeddings and overrides may reverse even plain letters.
        overrides = overrides || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }
    std::vector<uint8_t> cls(size_t(n), 2);
    for (int u = 0, k = 0; u < n; ++k) {
        char32_t c = t.cps[size_t(k)];
        int units = c >= 0x10000 ? 2 : 1;
        uint8_t v = 2;
        if (!overrides && !rtl)
            v = simple_code_point(c) && c != '\t' ? 0 : 2;
        else if (!overrides)
            v = strong_ltr(c) ? 0 : strong_rtl(c) ? 1 : 2;
        for (int j = 0; j < units; ++j)
            cls[size_t(u + j)] = v;
        u += units;
    }
    return cls;
}

// Which glyphs belong to which cluster: runs of plain letters in one direction are asked for at
// once and taken in order; everything else one cluster at a time.
ClusterBytes cluster_bytes(const QTextLayout& layout, const QTextLine& line, const Utf16Text& t,
                           int n) {
    ClusterBytes cluster_of;
    std::vector<uint8_t> cls = unit_classes(t, n);
    auto whole_cluster = [&](int u) { return u + 1 == n || layout.isValidCursorPosition(u + 1); };
    auto add_cluster = [&](int from, int to) {
        for (auto& cr : line.glyphRuns(from, to - from)) {
            auto ids = cr.glyphIndexes();
            auto ps = cr.positions();
            for (qsizetype k = 0; k < ids.size(); ++k)
                cluster_of.emplace(glyph_key(ids[k], ps[k].x()), t.byte_of_unit[size_t(from)]);
        }
    };
    std::vector<std::pair<quint32, qreal>> seg;
    int p = 0;
    while (p < n) {
        uint8_t c = cls[size_t(p)];
        int q = p;
        if (c != 2)
            while (q < n && cls[size_t(q)] == c && whole_cluster(q))
                ++q;
        if (q - p > 1) {
            seg.clear();
            for (auto& cr : line.glyphRuns(p, q - p)) {
                auto ids = cr.glyphIndexes();
                auto ps = cr.positions();
                for (qsizetype k = 0; k < ids.size(); ++k)
                    seg.emplace_back(ids[k], ps[k].x());
            }
            if (seg.size() == size_t(q - p)) {
                std::stable_sort(seg.begin(), seg.end(), [c](auto& x, auto& y) {
                    return c == 1 ? x.second > y.second : x.second < y.second;
                });
                for (size_t k = 0; k < seg.size(); ++k)
                    cluster_of.emplace(glyph_key(seg[k].first, seg[k].second),
                                       t.byte_of_unit[size_t(p) + k]);
                p = q;
                continue;
            }
        }
        // One cluster: up to the next cursor position.
        q = p + 1;
        while (q < n && !layout.isValidCursorPosition(q))
            ++q;
        add_cluster(p, q);
        p = q;
    }
    return cluster_of;
}
#endif
} // namespace

QFont QtText::shaping_font(FontId id, float size) {
    if (id == 0 || id > faces_.size())
        id = resolve(Font{});
    return at_size(shaping_, id, size, [&] {
        QFont f = faces_[id - 1].request;
        f.setPointSizeF(size);
        return f;
    });
}

QList<QTextLayout::FormatRange> QtText::format_ranges(std::string_view text, float size,
                                                      std::span<const PlatformRun> runs,
                                                      std::span<const uint32_t> unit_of_byte) {
    QList<QTextLayout::FormatRange> formats;
    size_t pos = 0;
    for (auto& r : runs) {
        size_t end = std::min(text.size(), pos + r.len);
        if (end > pos) {
            QTextLayout::FormatRange fr;
            fr.start = int(unit_of_byte[pos]);
            fr.length = int(unit_of_byte[end] - unit_of_byte[pos]);
            fr.format.setFont(shaping_font(r.font, size), QTextCharFormat::FontPropertiesAll);
            formats.push_back(fr);
        }
        pos = end;
    }
    return formats;
}

// Face of each run: the requested one when it is the primary face, else a fallback face; a run
// no installed face covers becomes missing glyphs of the requested face (the default face when
// the requested one has none).
const QtText::FaceFacts& QtText::facts_of(const QRawFont& raw) {
    for (const FaceFacts& f : facts_)
        if (f.raw == raw)
            return f;
    if (facts_.size() >= 64)
        facts_.clear();
    FaceFacts f{raw, installed_face(raw), {}};
    if (f.installed)
        f.key = face_key(raw);
    facts_.push_back(std::move(f));
    return facts_.back();
}

QtText::RunFace QtText::run_face(const QGlyphRun& gr, size_t first_byte,
                                 std::span<const PlatformRun> runs, FontId first, float size) {
    QRawFont raw = gr.rawFont();
    size_t k = 0, acc = 0;
    for (; k < runs.size(); ++k) {
        acc += runs[k].len;
        if (first_byte < acc)
            break;
    }
    FontId want = k < runs.size() ? runs[k].font : first;
    if (want == 0 || want > faces_.size())
        want = resolve(Font{});
    const bool want_installed = faces_[want - 1].raw.isValid();
    const FaceFacts& shaped = facts_of(raw);
    if (!shaped.installed)
        return {want_installed ? want : resolve(Font{}), true};
    const QString shaped_key = shaped.key;
    if (want_installed && facts_of(faces_[want - 1].raw).key == shaped_key)
        return {want, false};
    return {face_for(raw, shaping_font(want, size)), false};
}

namespace {

// Pieces kept in the current generation before it becomes the old one.
constexpr size_t piece_generation = 4096;

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A piece's key: the face, the size, the script Qt gives punctuation and digits (the line's
// letters decide it), and the run's text.
std::string piece_key(FontId font, float size, bool latin, std::string_view text) {
    std::string key;
    key.reserve(9 + text.size());
    uint32_t bits = std::bit_cast<uint32_t>(size);
    key.append(reinterpret_cast<const char*>(&font), sizeof font);
    key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    key.push_back(latin ? 'L' : 'C');
    key.append(text);
    return key;
}

} // namespace

bool QtText::turn_piece_generation() {
    if (pieces_.size() < piece_generation)
        return false;
    old_pieces_ = std::move(pieces_);
    pieces_.clear();
    return true;
}

const QtText::Piece* QtText::find_piece(const std::string& key) {
    if (auto it = pieces_.find(key); it != pieces_.end())
        return &it->second;
    auto old = old_pieces_.find(key);
    if (old == old_pieces_.end())
        return nullptr;
    if (turn_piece_generation()) {
        old = old_pieces_.find(key);
        if (old == old_pieces_.end())
            return nullptr;
    }
    auto node = old_pieces_.extract(old);
    return &pieces_.insert(std::move(node)).position->second;
}

// Shapes the runs in `missing` (key and text) in one layout, each its own format range, with a
// letter (or a digit) after them: the script Qt gives their punctuation is then the one it has
// in their own lines, and the last run's advance ends where the letter starts.
void QtText::shape_pieces(std::span<const std::pair<std::string, std::string_view>> missing,
                          std::span<const FontId> fonts, float size, bool latin) {
    QString qs;
    QList<QTextLayout::FormatRange> formats;
    std::vector<int> starts;
    for (size_t i = 0; i < missing.size(); ++i) {
        QTextLayout::FormatRange fr;
        fr.start = int(qs.size());
        fr.length = int(missing[i].second.size());
        fr.format.setFont(shaping_font(fonts[i], size), QTextCharFormat::FontPropertiesAll);
        formats.push_back(fr);
        starts.push_back(fr.start);
        qs += QLatin1String(missing[i].second.data(), qsizetype(missing[i].second.size()));
    }
    starts.push_back(int(qs.size()));
    QTextLayout::FormatRange end;
    end.start = int(qs.size());
    end.length = 1;
    end.format.setFont(shaping_font(fonts[0], size), QTextCharFormat::FontPropertiesAll);
    formats.push_back(end);
    qs += QChar(latin ? u'a' : u'0');

    QTextLayout layout(qs, shaping_font(fonts[0], size), &device_);
    layout.setFormats(formats);
    QTextLine line = single_line(layout);
    const qreal baseline = line.y() + line.ascent();
    auto glyph_runs = line.glyphRuns();
    struct At {
        qreal x, y;
        quint32 id;
        size_t run;
    };
    std::vector<At> all;
    for (size_t r = 0; r < size_t(glyph_runs.size()); ++r) {
        auto ids = glyph_runs[qsizetype(r)].glyphIndexes();
        auto ps = glyph_runs[qsizetype(r)].positions();
        for (qsizetype k = 0; k < ids.size(); ++k)
            all.push_back({ps[k].x(), ps[k].y(), ids[k], r});
    }
    std::stable_sort(all.begin(), all.end(), [](const At& a, const At& b) { return a.x < b.x; });
    // One glyph per character, each after the one before: the n-th glyph is the n-th byte.
    bool one_each = all.size() == size_t(qs.size());
    for (size_t k = 1; one_each && k < all.size(); ++k)
        one_each = all[k].x > all[k - 1].x;
    if (!one_each && missing.size() > 1) {
        // Some run is not plain; shaped one by one, the others still become usable.
        for (size_t i = 0; i < missing.size(); ++i)
            shape_pieces(missing.subspan(i, 1), fonts.subspan(i, 1), size, latin);
        return;
    }
    for (size_t i = 0; i < missing.size(); ++i) {
        Piece piece;
        piece.font = fonts[i];
        size_t a = size_t(starts[i]), b = size_t(starts[i + 1]);
        if (one_each) {
            QRawFont raw = glyph_runs[qsizetype(all[a].run)].rawFont();
            bool one_face = true;
            for (size_t k = a + 1; one_face && k < b; ++k)
                one_face =
                    all[k].run == all[a].run || glyph_runs[qsizetype(all[k].run)].rawFont() == raw;
            const Face& want = faces_[fonts[i] - 1];
            // Copied: the second lookup may add to the table the first answer lives in.
            const FaceFacts shaped = facts_of(raw);
            // Only glyphs of the run's own face: fallback faces take the whole-line path.
            piece.usable = one_face && shaped.installed && want.raw.isValid() &&
                           facts_of(want.raw).key == shaped.key;
            piece.engine = raw;
            piece.advance = all[b].x - all[a].x;
            for (size_t k = a; k < b; ++k)
                piece.glyphs.push_back(Glyph{all[k].id, float(all[k].x - all[a].x), k - a,
                                             float(all[k].y - baseline)});
        }
        turn_piece_generation();
        pieces_.insert_or_assign(missing[i].first, std::move(piece));
    }
}

bool QtText::piece_keys(std::string_view text, float size, std::span<const PlatformRun> runs,
                        std::vector<std::string>& keys, std::vector<FontId>& fonts, bool& latin) {
    // A piece found stays in place until the generation after next begins.
    if (text.empty() || runs.size() > piece_generation / 4)
        return false;
    latin = false;
    for (char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
        latin = latin || ascii_letter(c);
    }
    size_t covered = 0;
    for (auto& r : runs) {
        if (r.len > text.size() - covered)
            return false;
        covered += r.len;
    }
    if (covered != text.size())
        return false;
    const FontId fallback = resolve(Font{});
    keys.assign(runs.size(), {});
    fonts.assign(runs.size(), 0);
    size_t pos = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        std::string_view piece = text.substr(pos, runs[k].len);
        pos += runs[k].len;
        if (piece.empty())
            continue;
        FontId f = runs[k].font == 0 || runs[k].font > faces_.size() ? fallback : runs[k].font;
        fonts[k] = f;
        keys[k] = piece_key(f, size, latin, piece);
    }
    return true;
}

void QtText::shape_ahead(std::span<const Ahead> lines, float size) {
    if (!run_cache_on_)
        return;
    // The new runs of all lines, by the script their punctuation takes: one layout for each.
    std::vector<std::pair<std::string, std::string_view>> missing[2];
    std::vector<FontId> missing_fonts[2];
    std::vector<std::string> keys;
    std::vector<FontId> fonts;
    std::unordered_set<std::string_view> listed;
    size_t chars[2] = {0, 0};
    auto flush = [&](int group) {
        if (!missing[group].empty())
            shape_pieces(missing[group], missing_fonts[group], size, group == 1);
        missing[group].clear();
        missing_fonts[group].clear();
        chars[group] = 0;
    };
    // Keys of `missing` own the strings `listed` views: none moves before a flush.
    for (auto& m : missing)
        m.reserve(1024);
    for (const Ahead& line : lines) {
        bool latin = false;
        if (!piece_keys(line.text, size, line.runs, keys, fonts, latin))
            continue;
        int group = latin ? 1 : 0;
        size_t pos = 0;
        for (size_t k = 0; k < keys.size(); ++k) {
            std::string_view piece = line.text.substr(pos, line.runs[k].len);
            pos += line.runs[k].len;
            if (keys[k].empty() || pieces_.contains(keys[k]) || old_pieces_.contains(keys[k]))
                continue;
            if (listed.contains(keys[k]))
                continue;
            if (missing[group].size() == missing[group].capacity() || chars[group] > 8192) {
                for (auto& m : missing[group])
                    listed.erase(m.first);
                flush(group);
            }
            missing[group].emplace_back(std::move(keys[k]), piece);
            missing_fonts[group].push_back(fonts[k]);
            listed.insert(missing[group].back().first);
            chars[group] += piece.size();
        }
    }
    flush(0);
    flush(1);
}

std::optional<PlatformShaped> QtText::shape_from_pieces(std::string_view text, float size,
                                                        std::span<const PlatformRun> runs) {
    bool latin = false;
    std::vector<std::string> keys;
    std::vector<FontId> fonts;
    if (!piece_keys(text, size, runs, keys, fonts, latin))
        return std::nullopt;
    std::vector<std::pair<std::string, std::string_view>> missing;
    std::vector<FontId> missing_fonts;
    size_t pos = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        std::string_view piece = text.substr(pos, runs[k].len);
        pos += runs[k].len;
        if (keys[k].empty() || find_piece(keys[k]))
            continue;
        bool listed = std::any_of(missing.begin(), missing.end(),
                                  [&](const auto& m) { return m.first == keys[k]; });
        if (!listed) {
            missing.emplace_back(keys[k], piece);
            missing_fonts.push_back(fonts[k]);
        }
    }
    if (!missing.empty())
        shape_pieces(missing, missing_fonts, size, latin);

    std::vector<const Piece*> found(runs.size(), nullptr);
    for (size_t k = 0; k < runs.size(); ++k) {
        if (keys[k].empty())
            continue;
        found[k] = find_piece(keys[k]);
        if (!found[k] || !found[k]->usable)
            return std::nullopt;
    }
    // Qt puts runs of one face in one glyph run drawn in the first run's face; two requests
    // shaped in the same face take the whole-line path.
    for (size_t k = 0; k < runs.size(); ++k)
        for (size_t j = k + 1; found[k] && j < runs.size(); ++j)
            if (found[j] && found[j]->font != found[k]->font &&
                found[j]->engine == found[k]->engine)
                return std::nullopt;

    PlatformShaped out;
    std::vector<Placed> all;
    all.reserve(text.size());
    qreal x = 0;
    pos = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        if (const Piece* p = found[k]) {
            for (const Glyph& g : p->glyphs)
                all.push_back({Glyph{g.id, float(x + qreal(g.x)), pos + g.index, g.y}, p->font});
            x += p->advance;
        }
        pos += runs[k].len;
    }
    out.width = float(x);
    group_runs(all, out.runs);
    return out;
}

PlatformShaped QtText::shape(std::string_view text, float size, std::span<const PlatformRun> runs) {
    if (run_cache_on_)
        if (auto pieces = shape_from_pieces(text, size, runs))
            return std::move(*pieces);
    PlatformShaped out;
    Utf16Text t = decode(text);
    if (t.cps.empty())
        return out;
    QString qs = QString::fromUcs4(t.cps.data(), qsizetype(t.cps.size()));
    FontId first = runs.empty() ? resolve(Font{}) : runs.front().font;
    QTextLayout layout(qs, shaping_font(first, size), &device_);
    layout.setFormats(format_ranges(text, size, runs, t.unit_of_byte));
    QTextLine line = single_line(layout);
    out.width = float(line.horizontalAdvance());
    // Qt places glyphs in layout coordinates; ours are offsets from the line's baseline.
    const qreal baseline = line.y() + line.ascent();

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    auto glyph_runs =
        line.glyphRuns(-1, -1,
                       QTextLayout::RetrieveGlyphIndexes | QTextLayout::RetrieveGlyphPositions |
                           QTextLayout::RetrieveStringIndexes);
#else
    auto glyph_runs = line.glyphRuns();
#endif
    std::vector<Placed> all;
    size_t total = 0;
    for (auto& gr : glyph_runs)
        total += size_t(gr.glyphIndexes().size());
    all.reserve(total);

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    for (auto& gr : glyph_runs) {
        auto ids = gr.glyphIndexes();
        auto ps = gr.positions();
        auto si = gr.stringIndexes();
        if (ids.isEmpty())
            continue;
        auto face = run_face(gr, t.byte_of_unit[size_t(si.value(0))], runs, first, size);
        for (qsizetype k = 0; k < ids.size(); ++k)
            all.push_back({Glyph{face.missing ? missing_glyph : ids[k], float(ps[k].x()),
                                 t.byte_of_unit[size_t(si.value(k))], float(ps[k].y() - baseline)},
                           face.font});
    }
#else
    bool sequential = t.simple && total == t.cps.size();
    const ClusterBytes cluster_of =
        sequential ? ClusterBytes() : cluster_bytes(layout, line, t, int(qs.size()));
    size_t seq = 0;
    for (auto& gr : glyph_runs) {
        auto ids = gr.glyphIndexes();
        auto ps = gr.positions();
        if (ids.isEmpty())
            continue;
        std::vector<uint32_t> idx(size_t(ids.size()));
        for (qsizetype k = 0; k < ids.size(); ++k) {
            if (sequential) {
                // Simple lines hold no surrogates: the n-th glyph is the n-th UTF-16 unit.
                idx[size_t(k)] = t.byte_of_unit[seq++];
            } else {
                auto it = cluster_of.find(glyph_key(ids[k], ps[k].x()));
                idx[size_t(k)] = it != cluster_of.end() ? it->second : UINT32_MAX;
            }
        }
        auto face = run_face(gr, idx[0] == UINT32_MAX ? 0 : idx[0], runs, first, size);
        for (qsizetype k = 0; k < ids.size(); ++k)
            all.push_back({Glyph{face.missing ? missing_glyph : ids[k], float(ps[k].x()),
                                 idx[size_t(k)], float(ps[k].y() - baseline)},
                           face.font});
    }
    // Glyphs the cluster pass did not see take the nearest earlier glyph's index.
    for (size_t k = 0; k < all.size(); ++k)
        if (all[k].g.index == UINT32_MAX)
            all[k].g.index = k > 0 ? all[k - 1].g.index : 0;
#endif
    group_runs(all, out.runs);
    return out;
}

} // namespace gui::qt
