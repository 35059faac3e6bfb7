/*
 * Keeps raw RGBA pictures in the shell for pages that refer to them by a number. The `new` command
 * checks the bytes and the size, stores the picture in the table of the calling web view and
 * returns its id; `rgba` and `size` look it up there again. The resources facility closes ids in
 * such tables, so it reaches these pictures only if both facilities are given the same
 * ResourceTables. image_from_json makes a picture straight from a JSON object and touches no
 * table.
 */
#include "bridge/facilities/command_util.hpp"
#include "bridge/facilities/image_resource.hpp"
#include "bridge/facilities/query_facilities.hpp"
#include "common/json_describe.hpp"

namespace varnel::bridge {

namespace {

// The string is a byte buffer, not text. One bad element rejects the whole array: 255 is stored as
// one byte, while 256, -1 and 1.0 are refused.
Result<std::string> rgba_bytes(const nlohmann::json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence of bytes"));
    std::string out;
    out.reserve(value.size());
    for (const auto& b : value) {
        const auto byte = detail::non_negative(b);
        if (!byte || *byte > 255) return fail("invalid value: " + describe_json(b) + ", expected u8");
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

// Zero is accepted; the upper bound makes the cast lossless.
Result<std::uint32_t> dimension(const nlohmann::json& value) {
    const auto n = detail::non_negative(value);
    if (!n || *n > UINT32_MAX) return fail("invalid value: " + describe_json(value) + ", expected u32");
    return static_cast<std::uint32_t>(*n);
}

// The id is looked up only in the caller's own table, so the same number sent by another web view
// does not lead to this picture.
Result<std::shared_ptr<Image>> image_of(CommandCall& call, ResourceTables& tables) {
    auto rid = ArgReader(call).u32("rid");
    if (!rid) return propagate(rid);
    return tables.table(call.caller.webview_label)->get<Image>(*rid);
}

}  // namespace

// Each pixel takes four bytes, so 2 x 3 needs 24, and a string of 23 or 25 bytes is refused.
Result<std::shared_ptr<Image>> Image::make(std::uint32_t width, std::uint32_t height, std::string rgba) {
    const std::uint64_t needed = std::uint64_t{width} * height * 4;
    if (rgba.size() != needed) {
        return fail("image error: " + std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                    std::to_string(needed) + " RGBA bytes, got " + std::to_string(rgba.size()));
    }
    return std::shared_ptr<Image>(new Image(width, height, std::move(rgba)));
}

Result<std::shared_ptr<Image>> image_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a picture"));
    // Checked up front because operator[] on a const JSON object must not be given a missing key.
    for (const char* key : {"rgba", "width", "height"})
        if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
    auto rgba = rgba_bytes(value["rgba"]);
    if (!rgba) return propagate(rgba);
    auto width = dimension(value["width"]);
    if (!width) return propagate(width);
    auto height = dimension(value["height"]);
    if (!height) return propagate(height);
    return Image::make(*width, *height, std::move(*rgba));
}

Facility image_facility(std::shared_ptr<ResourceTables> resources) {
    Facility f;
    f.name = "image";
    f.permission_key = "core:image";
    f.commands.emplace("new", [resources](CommandCall& call) -> Result<Json> {
        ArgReader args(call);
        auto rgba = args.value("rgba");
        if (!rgba) return propagate(rgba);
        auto bytes = rgba_bytes(*rgba);
        // image_from_json passes the same reason on bare; here it is tied to the argument.
        if (!bytes) return std::unexpected(args.error("rgba", bytes.error().message()));
        auto width = args.u32("width");
        if (!width) return propagate(width);
        auto height = args.u32("height");
        if (!height) return propagate(height);
        auto image = Image::make(*width, *height, std::move(*bytes));
        if (!image) return propagate(image);
        auto id = resources->table(call.caller.webview_label)->add(std::move(*image));
        if (!id) return propagate(id);
        return Json(*id);
    });
    f.commands.emplace("rgba", [resources](CommandCall& call) -> Result<Json> {
        auto image = image_of(call, *resources);
        if (!image) return propagate(image);
        // A reference into the picture; `image` shares ownership and keeps it alive through the
        // loop.
        const std::string& bytes = (*image)->rgba();
        Json out = Json::array();
        // The unsigned type matters: with a signed char the byte 255 would come out as -1.
        for (unsigned char b : bytes) out.push_back(b);
        return out;
    });
    f.commands.emplace("size", [resources](CommandCall& call) -> Result<Json> {
        auto image = image_of(call, *resources);
        if (!image) return propagate(image);
        return Json{{"width", (*image)->width()}, {"height", (*image)->height()}};
    });
    // The shell carries no picture decoders: pages hand over RGBA pixels.
    f.commands.emplace("from_bytes", [](CommandCall&) -> Result<Json> {
        return fail(
            "reading a picture from bytes needs picture-format support, which this build leaves out; "
            "pass RGBA pixels to image new instead");
    });
    f.commands.emplace("from_path", [](CommandCall&) -> Result<Json> {
        return fail(
            "reading a picture from a path needs picture-format support, which this build leaves out; "
            "pass RGBA pixels to image new instead");
    });
    return f;
}

Facility resources_facility(std::shared_ptr<ResourceTables> resources) {
    Facility f;
    f.name = "resources";
    f.permission_key = "core:resources";
    // The id is taken from the caller's own table, and a failure to close it is passed on to the
    // page.
    f.commands.emplace("close", [resources](CommandCall& call) -> Result<Json> {
        auto rid = ArgReader(call).u32("rid");
        if (!rid) return propagate(rid);
        auto closed = resources->table(call.caller.webview_label)->close(*rid);
        if (!closed) return propagate(closed);
        return Json(nullptr);
    });
    return f;
}

}  // namespace varnel::bridge
