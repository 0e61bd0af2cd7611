#include "formats/geo/geo_frame.h"

#include <proj.h>

#include <cmath>

namespace {

// A PROJ context that keeps the last error PROJ logged: its own reason,
// told to the user instead of a bare error number.
struct Context {
    PJ_CONTEXT* ctx = nullptr;
    std::string last;

    Context()
    {
        ctx = proj_context_create();
        proj_context_set_enable_network(ctx, 0);  // grids come from the installed data only
        proj_log_func(ctx, this, Log);
        proj_log_level(ctx, PJ_LOG_ERROR);
    }
    ~Context() { proj_context_destroy(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    static void Log(void* me, int level, const char* text)
    {
        if (level <= PJ_LOG_ERROR && text) static_cast<Context*>(me)->last = text;
    }
    std::string Reason(const char* otherwise) const
    {
        if (!last.empty()) return last;
        const int e = proj_context_errno(ctx);
        return e != 0 ? proj_context_errno_string(ctx, e) : otherwise;
    }
};

// Owns a PJ.
struct Object {
    PJ* p = nullptr;
    explicit Object(PJ* q = nullptr) : p(q) {}
    ~Object()
    {
        if (p) proj_destroy(p);
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    void Reset(PJ* q)
    {
        if (p) proj_destroy(p);
        p = q;
    }
};

// The system's horizontal part, which holds its unit: the first of a
// compound system, the source of a bound one (a system with its shift to
// WGS 84 attached).
PJ* HorizontalPart(PJ_CONTEXT* ctx, const PJ* crs)
{
    const PJ_TYPE type = proj_get_type(crs);
    if (type == PJ_TYPE_COMPOUND_CRS) {
        PJ* first = proj_crs_get_sub_crs(ctx, crs, 0);
        if (!first) return nullptr;
        PJ* part = HorizontalPart(ctx, first);
        proj_destroy(first);
        return part;
    }
    if (type == PJ_TYPE_BOUND_CRS) {
        PJ* source = proj_get_source_crs(ctx, crs);
        if (!source) return nullptr;
        PJ* part = HorizontalPart(ctx, source);
        proj_destroy(source);
        return part;
    }
    return proj_clone(ctx, crs);
}

// `crs` to `target`, with both in the order maps use (east before north,
// longitude before latitude), as the model's x, y, z are.
PJ* Operation(Context& c, const PJ* crs, const char* target)
{
    Object to(proj_create(c.ctx, target));
    if (!to.p) return nullptr;
    Object op(proj_create_crs_to_crs_from_pj(c.ctx, crs, to.p, nullptr, nullptr));
    if (!op.p) return nullptr;
    return proj_normalize_for_visualization(c.ctx, op.p);
}

// Whether `code` is a system of lengths that PROJ carries exactly to
// earth-centred WGS 84; fills `crs` and `toEarth` (that operation).
bool Check(Context& c, const std::string& code, Object& crs, Object& toEarth, std::string& why)
{
    crs.Reset(proj_create(c.ctx, code.c_str()));
    if (!crs.p) return why = "PROJ does not know " + code + ": " + c.Reason("unknown"), false;
    if (!proj_is_crs(crs.p)) return why = code + " is not a coordinate system to PROJ (a PROJ string names one with +type=crs)", false;
    Object part(HorizontalPart(c.ctx, crs.p));
    Object cs(part.p ? proj_crs_get_coordinate_system(c.ctx, part.p) : nullptr);
    if (!cs.p) return why = "PROJ gives no coordinate axes for " + code + ": " + c.Reason("none"), false;
    const char* unit = nullptr;
    double factor = 0;
    if (!proj_cs_get_axis_info(c.ctx, cs.p, 0, nullptr, nullptr, nullptr, &factor, &unit, nullptr, nullptr))
        return why = "PROJ gives no unit for " + code + ": " + c.Reason("none"), false;
    const PJ_COORDINATE_SYSTEM_TYPE type = proj_cs_get_type(c.ctx, cs.p);
    if (type == PJ_CS_TYPE_ELLIPSOIDAL || type == PJ_CS_TYPE_SPHERICAL)
        return why = code + " (" + proj_get_name(crs.p) + ") has angular coordinates (" + (unit ? unit : "degree") +
                     "), not lengths: name a projected system such as a UTM zone",
               false;
    if (!(factor > 0)) return why = code + " has no linear unit", false;
    // A ballpark operation drops a datum shift or a geoid whose grid is
    // not on this machine: heights tens of metres off, said nowhere.
    toEarth.Reset(Operation(c, crs.p, "EPSG:4978"));
    if (!toEarth.p) return why = "PROJ finds no way from " + code + " to WGS 84: " + c.Reason("none"), false;
    if (proj_coordoperation_has_ballpark_transformation(c.ctx, toEarth.p))
        return why = "PROJ knows only a ballpark way from " + code + " to WGS 84 on this machine (" + proj_get_name(toEarth.p) +
                     "): a grid the system's datum needs is not installed; install it, or name the system without its "
                     "vertical part to take heights as ellipsoidal",
               false;
    return true;
}

bool Finite(const PJ_COORD& p) { return std::isfinite(p.xyz.x) && std::isfinite(p.xyz.y) && std::isfinite(p.xyz.z); }

}  // namespace

TileMatrix GeoFrame::ToEarth() const
{
    return {axes[0], axes[1], axes[2], 0, axes[3], axes[4], axes[5], 0, axes[6], axes[7], axes[8], 0, earth[0], earth[1], earth[2], 1};
}

nlohmann::ordered_json GeoFrameJson(const GeoFrame& frame)
{
    nlohmann::ordered_json j;
    j["source"] = frame.source;
    j["name"] = frame.name;
    if (!frame.proj.empty()) j["proj"] = frame.proj;
    j["longitude"] = frame.longitude;
    j["latitude"] = frame.latitude;
    j["height"] = frame.height;
    j["sourceOrigin"] = {frame.sourceOrigin[0], frame.sourceOrigin[1], frame.sourceOrigin[2]};
    return j;
}

bool CheckSourceSystem(const std::string& code, std::string& why)
{
    Context c;
    Object crs, toEarth;
    return Check(c, code, crs, toEarth, why);
}

bool SettleGeoFrame(const std::string& code, const double centre[3], GeoFrame& frame, std::string& why)
{
    Context c;
    Object crs;
    Object earth;
    if (!Check(c, code, crs, earth, why)) return false;
    Object geographic(Operation(c, crs.p, "EPSG:4979"));
    if (!geographic.p) return why = "PROJ finds no way from " + code + " to WGS 84: " + c.Reason("none"), false;
    frame = GeoFrame{};
    frame.source = code;
    frame.name = proj_get_name(crs.p) ? proj_get_name(crs.p) : code;
    const char* text = proj_as_proj_string(c.ctx, crs.p, PJ_PROJ_4, nullptr);
    frame.proj = text ? text : "";
    const PJ_COORD at = proj_coord(centre[0], centre[1], centre[2], 0);
    const PJ_COORD e = proj_trans(earth.p, PJ_FWD, at), g = proj_trans(geographic.p, PJ_FWD, at);
    if (!Finite(e) || !Finite(g))
        return why = "PROJ cannot carry the model's centre out of " + code + ": " + c.Reason("it lies outside the system's area"),
               false;
    for (int k = 0; k < 3; ++k) frame.sourceOrigin[k] = centre[k];
    frame.earth[0] = e.xyz.x, frame.earth[1] = e.xyz.y, frame.earth[2] = e.xyz.z;
    frame.longitude = g.lpz.lam, frame.latitude = g.lpz.phi, frame.height = g.lpz.z;
    // East, north and up at the origin: the up is the ellipsoid's normal.
    const double lam = frame.longitude * M_PI / 180, phi = frame.latitude * M_PI / 180;
    const double axes[9] = {-std::sin(lam), std::cos(lam), 0,
                            -std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam), std::cos(phi),
                            std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
    std::copy(axes, axes + 9, frame.axes);

    // How the source's directions map into the frame near the origin, by
    // differences a unit apart: normals go through its inverse transpose.
    GeoPlacer placer;
    if (!placer.Open(frame, why)) return false;
    double j[3][3];  // j[r][k]: frame axis r per source axis k
    for (int k = 0; k < 3; ++k) {
        double p[6] = {centre[0], centre[1], centre[2], centre[0], centre[1], centre[2]};
        p[k] += 0.5, p[3 + k] -= 0.5;
        if (!placer.Place(p, 2, why)) return false;
        for (int r = 0; r < 3; ++r) j[r][k] = p[r] - p[3 + r];
    }
    const double det = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) - j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                       j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return why = "PROJ maps " + code + " onto a flat frame at the model's centre", false;
    frame.scale = std::cbrt(std::fabs(det));
    // (J^-1)^T is the cofactor matrix over the determinant.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            frame.normals[3 * r + k] = (j[r1][k1] * j[r2][k2] - j[r1][k2] * j[r2][k1]) / det;
        }
    return true;
}

GeoPlacer::~GeoPlacer()
{
    if (toEarth_) proj_destroy(static_cast<PJ*>(toEarth_));
    delete static_cast<Context*>(context_);
}

bool GeoPlacer::Open(const GeoFrame& frame, std::string& why)
{
    frame_ = frame;
    // The operation lives in a context of this placer's own.
    Context* c = new Context;
    context_ = c;
    Object crs, toEarth;
    if (!Check(*c, frame.source, crs, toEarth, why)) return false;
    toEarth_ = toEarth.p;
    toEarth.p = nullptr;  // kept by the placer
    return true;
}

bool GeoPlacer::Place(double* xyz, std::size_t n, std::string& why) const
{
    if (n == 0) return true;
    PJ* op = static_cast<PJ*>(toEarth_);
    const std::size_t stride = 3 * sizeof(double);
    proj_trans_generic(op, PJ_FWD, xyz, stride, n, xyz + 1, stride, n, xyz + 2, stride, n, nullptr, 0, 0);
    const double* a = frame_.axes;
    for (std::size_t v = 0; v < n; ++v) {
        double* p = xyz + 3 * v;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return why = "PROJ cannot carry a vertex out of " + frame_.source + " (it lies outside the system's area)", false;
        const double d[3] = {p[0] - frame_.earth[0], p[1] - frame_.earth[1], p[2] - frame_.earth[2]};
        for (int r = 0; r < 3; ++r) p[r] = a[3 * r] * d[0] + a[3 * r + 1] * d[1] + a[3 * r + 2] * d[2];
    }
    return true;
}
