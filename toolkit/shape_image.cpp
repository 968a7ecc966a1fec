#include "toolkit/shape_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/pixel_math.h"

namespace {

uint64_t fnv_fold(uint64_t hash, uint64_t value) {
    constexpr uint64_t FNV_PRIME = 1099511628211ull;
    return (hash ^ value) * FNV_PRIME;
}

uint32_t rgb_word(Rgb c) { return pack_rgb(c.red, c.green, c.blue); }

uint32_t rgb_word(double red, double green, double blue) {
    return pack_rgb(round_to_int(red), round_to_int(green), round_to_int(blue));
}

int32_t shape_margin(const ShapeParams& p) {
    return p.shadow_alpha > 0 ? 2 + std::abs(p.shadow_offset_y) + p.shadow_blur : 2;
}

// The gradient colour of shape row y (rows outside take the nearer end).
Rgb row_color(const ShapeParams& p, int32_t y) {
    double t = 0.0;
    if (p.height >= 2) t = std::clamp(static_cast<double>(y) / (p.height - 1), 0.0, 1.0);
    auto mix = [t](int32_t top, int32_t bottom) { return round_to_int(top + (bottom - top) * t); };
    return Rgb{mix(p.top_rgb.red, p.bottom_rgb.red), mix(p.top_rgb.green, p.bottom_rgb.green),
               mix(p.top_rgb.blue, p.bottom_rgb.blue)};
}

// Signed distance to a rounded box with corner radius r, from how far the
// pixel lies past the box's straight middle part across (column_q) and down
// (the row terms' qy, or qs for the shadow's box): negative inside.
double box_distance(double qx, double qy, double r) {
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// What one pixel outside the interior shortcut is made of.
struct EdgeSample {
    double shadow = 0.0;    // opacity of the shadow under the pixel
    double coverage = 0.0;  // share of the pixel inside the shape: at most 1, <= 0 outside
    Rgb fill;               // row colour mixed towards the border; meaningful only when coverage > 0
};

// The parts of a pixel's sample that depend on its row only.
struct RowTerms {
    int32_t y = 0;
    Rgb color;
    double qy = 0.0;
    double qs = 0.0;          // meaningful only with a shadow
    double flat_limit = 0.0;  // columns with qx <= this sample alike
};

RowTerms row_terms(const ShapeParams& p, int32_t y) {
    const double h = p.height, r = p.radius;
    RowTerms row;
    row.y = y;
    row.color = row_color(p, y);
    row.qy = std::abs(y + 0.5 - h / 2) - (h / 2 - r);
    row.flat_limit = std::min(row.qy, 0.0);
    if (p.shadow_alpha > 0) {
        row.qs = std::abs(y - p.shadow_offset_y + 0.5 - h / 2) - (h / 2 - r);
        row.flat_limit = std::min(row.flat_limit, row.qs);
    }
    return row;
}

// The column offset of box_distance; exact, as every term is a multiple of 0.5.
double column_q(const ShapeParams& p, int32_t x) {
    const double w = p.width, r = p.radius;
    return std::abs(x + 0.5 - w / 2) - (w / 2 - r);
}

EdgeSample edge_sample(const ShapeParams& p, double qx, const RowTerms& row) {
    const double r = p.radius, b = p.border;
    EdgeSample sample;
    if (p.shadow_alpha > 0) {
        const double blur = p.shadow_blur > 0 ? p.shadow_blur : 1;
        const double t = 0.5 - box_distance(qx, row.qs, r) / blur;
        const double s = t >= 1 ? 1.0 : t <= 0 ? 0.0 : t * t * (3 - 2 * t);
        sample.shadow = p.shadow_alpha * s;
    }
    const double d = box_distance(qx, row.qy, r);
    sample.coverage = std::min(0.5 - d, 1.0);
    sample.fill = row.color;
    if (sample.coverage > 0 && p.border > 0 && d > -b) {
        const double k = std::clamp((d + b) / b, 0.0, 1.0);
        auto mix = [k](int32_t f, int32_t edge) { return round_to_int(f + (edge - f) * k); };
        sample.fill = Rgb{mix(row.color.red, p.border_rgb.red), mix(row.color.green, p.border_rgb.green),
                          mix(row.color.blue, p.border_rgb.blue)};
    }
    return sample;
}

uint32_t alpha_pixel(const EdgeSample& s) {
    if (s.coverage <= 0) {
        if (s.shadow <= 0) return 0;
        return static_cast<uint32_t>(round_to_int(255 * s.shadow)) << 24;
    }
    const double a = s.shadow * (1 - s.coverage) + s.coverage;
    const double scale = s.coverage / a;
    const uint32_t alpha = static_cast<uint32_t>(round_to_int(255 * a)) << 24;
    return alpha | rgb_word(s.fill.red * scale, s.fill.green * scale, s.fill.blue * scale);
}

uint32_t opaque_pixel(const EdgeSample& s, Rgb backdrop) {
    const double dr = round_to_int(backdrop.red - backdrop.red * s.shadow);
    const double dg = round_to_int(backdrop.green - backdrop.green * s.shadow);
    const double db = round_to_int(backdrop.blue - backdrop.blue * s.shadow);
    if (s.coverage <= 0) return rgb_word(dr, dg, db);
    const double c = s.coverage;
    return rgb_word((s.fill.red - dr) * c + dr, (s.fill.green - dg) * c + dg, (s.fill.blue - db) * c + db);
}

enum class ShapeKind { alpha, opaque };

uint32_t edge_pixel(const ShapeParams& p, ShapeKind kind, double qx, const RowTerms& row) {
    const EdgeSample s = edge_sample(p, qx, row);
    return kind == ShapeKind::alpha ? alpha_pixel(s) : opaque_pixel(s, p.backdrop_rgb);
}

// The first column of the left half (image columns 0..half-1) that takes the
// interior shortcut, or half. The shortcut covers columns max(r, b) < x <
// w - max(r, b) - 1, a range symmetric about the mirror line, so within the
// half it runs from its start to the half's end.
int32_t interior_from(const ShapeParams& p, int32_t y, int32_t margin, int32_t half) {
    const int64_t lo = std::max(p.radius, p.border);
    const bool row_inside = p.border < y && y < p.height - p.border - 1;
    if (!row_inside || lo + 1 > int64_t{p.width} - lo - 2) return half;
    return static_cast<int32_t>(std::clamp<int64_t>(lo + 1 + margin, 0, half));
}

// Each row is computed for its left half and mirrored: image columns i and
// W - 1 - i have exactly opposite x + 0.5 - w/2 (all terms are multiples of
// 0.5, so nothing rounds) and the interior test is symmetric. Towards the
// middle qx only falls; once qx <= min(qy, qs, 0) both distances reduce to
// their row terms (max(qx, 0) is 0 and max(qx, q) is q), so every edge pixel
// from there to the interior equals the first one. Kept as one flat loop so
// the row terms stay at hand and only the columns before that point pay for
// a distance.
ShapeImage render_shape(const ShapeParams& p, ShapeKind kind) {
    ShapeImage image;
    image.margin = shape_margin(p);
    image.width = std::max(p.width + 2 * image.margin, 0);
    image.height = std::max(p.height + 2 * image.margin, 0);
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0u);
    const uint32_t opaque_alpha = kind == ShapeKind::alpha ? 0xFF000000u : 0u;
    const int32_t half = (image.width + 1) / 2;
    for (int32_t j = 0; j < image.height; ++j) {
        const RowTerms row = row_terms(p, j - image.margin);
        uint32_t* line = image.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(image.width);
        const int32_t inner = interior_from(p, row.y, image.margin, half);
        for (int32_t i = 0; i < inner; ++i) {
            const double qx = column_q(p, i - image.margin);
            const uint32_t word = edge_pixel(p, kind, qx, row);
            if (qx <= row.flat_limit) {
                std::fill(line + i, line + inner, word);
                break;
            }
            line[i] = word;
        }
        std::fill(line + inner, line + half, opaque_alpha | rgb_word(row.color));
        std::reverse_copy(line, line + image.width / 2, line + half);
    }
    return image;
}
}  // namespace

size_t ShapeParamsHash::operator()(const ShapeParams& p) const {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a offset basis
    const double alpha = p.shadow_alpha == 0 ? 0.0 : p.shadow_alpha;  // -0.0 equals 0.0, so hash alike
    uint64_t alpha_bits;
    std::memcpy(&alpha_bits, &alpha, sizeof alpha_bits);
    const uint64_t fields[] = {
        static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), static_cast<uint32_t>(p.radius),
        static_cast<uint32_t>(p.border), static_cast<uint32_t>(p.shadow_offset_y),
        static_cast<uint32_t>(p.shadow_blur), alpha_bits, rgb_word(p.top_rgb), rgb_word(p.bottom_rgb),
        rgb_word(p.border_rgb), rgb_word(p.backdrop_rgb),
    };
    for (uint64_t field : fields) hash = fnv_fold(hash, field);
    return static_cast<size_t>(hash);
}

ShapeImage render_shape_image(const ShapeParams& params) { return render_shape(params, ShapeKind::alpha); }

ShapeImage render_shape_opaque(const ShapeParams& params) { return render_shape(params, ShapeKind::opaque); }

ShapeCache& shape_cache() {
    static ShapeCache cache;  // main thread only
    return cache;
}

const ShapeImage& cached_shape_image(const ShapeParams& params) {
    ShapeCache& cache = shape_cache();
    auto found = cache.find(params);
    if (found != cache.end()) return found->second;
    ShapeImage image = render_shape_image(params);
    if (cache.size() > SHAPE_CACHE_LIMIT) cache.clear();
    return cache.emplace(params, std::move(image)).first->second;
}
