#include "app/run_settings.h"

#include <algorithm>
#include <utility>

#include "app/version.h"

namespace zy::app {
namespace {

// A body figure's field in the header's "body": its option's name, "--body-mass" as "body_mass".
std::string body_field(const BodyFigure& figure) {
    std::string field(std::string_view(figure.name).substr(2));
    std::replace(field.begin(), field.end(), '-', '_');
    return field;
}

// The figures that differ from a run's without their options; a run that
// gives none has a header without "body", as records had it before the
// figures could be given.
RunSettings body_settings(const Options& o) {
    const Options plain;
    RunSettings body = RunSettings::object();
    for (const BodyFigure& figure : kBodyFigures)
        if (body_figure(o, figure) != body_figure(plain, figure)) body[body_field(figure)] = body_figure(o, figure);
    return body;
}

// Takes the header's "body" into `o`; a figure this zy-sim does not have, or
// one outside its option's range, is a reason to refuse the record.
std::optional<std::string> take_body_settings(const RunSettings& body, Options& o) {
    if (!body.is_object()) return "has a body that is no JSON object: " + body.dump();
    for (const auto& item : body.items()) {
        const std::string& field = item.key();
        const RunSettings& value = item.value();
        const auto figure = std::find_if(kBodyFigures.begin(), kBodyFigures.end(),
                                         [&field](const BodyFigure& f) { return body_field(f) == field; });
        if (figure == kBodyFigures.end()) return "has a body figure this zy-sim does not know: " + field;
        const double number = value.get<double>();
        if (!(number >= figure->low && number <= figure->high))
            return "has a body figure " + field + " of " + value.dump() + ", outside what " + figure->name + " takes";
        body_figure(o, *figure) = number;
    }
    return std::nullopt;
}

}  // namespace

RunSettings run_settings(const Options& o, const RunFiles& files) {
    RunSettings s;
    s["program"] = version_line();
    s["pass_us"] = o.pass_us;
    s["speed"] = o.speed;
    s["duration_cycles"] = o.duration ? RunSettings(o.duration->count()) : RunSettings();
    if (o.script)
        s["script"] = {{"file", o.script->string()}, {"text", files.script_text.value_or("")}};
    else
        s["script"] = nullptr;
    if (o.central_seed) s["central_seed"] = *o.central_seed;
    if (o.connection_interval) s["connection_interval_ms"] = connection_interval_ms(*o.connection_interval);
    s["console_json"] = o.console_json;
    s["physics"] = o.physics;
    s["physics_step_us"] = o.physics_step_us;
    if (RunSettings body = body_settings(o); !body.empty()) s["body"] = std::move(body);
    s["core"] = o.core == Core::M0 ? "m0" : "host";
    if (o.core == Core::M0) {
        s["elf"] = o.elf.string();
        s["elf_sha256"] = files.chip_image_sha256;
        s["flash_wait_states"] = o.flash_wait_states;
    }
    if (!o.hci)
        s["hci"] = nullptr;
    else if (const auto* tcp = std::get_if<io::TcpEndpoint>(&*o.hci))
        s["hci"] = tcp->text();
    else
        s["hci"] = "pty";
    s["wait_for_host"] = o.wait_for_host;
    s["http"] = o.http ? RunSettings(o.http->where.text()) : RunSettings();
    return s;
}

void take_run_settings(const RunSettings& s, const std::string& record_name, Options& o) {
    const auto fail = [&](const std::string& reason) { throw RecordError(record_name + ": " + reason); };
    try {
        const std::string program = s.at("program").get<std::string>();
        if (program != version_line())
            fail("was made by " + program + "; this is " + version_line() +
                 " (replay it with the zy-sim that made it)");
        o.pass_us = s.at("pass_us").get<std::uint32_t>();
        o.speed = s.at("speed").get<double>();
        if (!s.at("duration_cycles").is_null()) o.duration = sim::Cycles{s.at("duration_cycles").get<std::int64_t>()};
        if (!s.at("script").is_null()) o.script = s.at("script").at("file").get<std::string>();
        if (s.contains("central_seed")) o.central_seed = s.at("central_seed").get<std::uint32_t>();
        if (s.contains("connection_interval_ms")) {
            const RunSettings& ms = s.at("connection_interval_ms");
            o.connection_interval = connection_interval_units(ms.get<double>());
            if (!o.connection_interval)
                fail("has a connection interval of " + ms.dump() + " ms, none from " + connection_interval_range());
        }
        o.console_json = s.at("console_json").get<bool>();
        o.physics = s.at("physics").get<bool>();
        o.physics_step_us = s.at("physics_step_us").get<std::uint32_t>();
        if (s.contains("body"))
            if (const auto refused = take_body_settings(s.at("body"), o)) fail(*refused);
        o.core = s.at("core").get<std::string>() == "m0" ? Core::M0 : Core::Host;
        if (o.core == Core::M0) o.flash_wait_states = s.at("flash_wait_states").get<std::uint32_t>();
        if (const auto& hci = s.at("hci"); hci.is_string()) {
            if (hci.get<std::string>() == "pty")
                o.hci = HciOverPty{};
            else
                o.hci = io::TcpEndpoint::parse(hci.get<std::string>(), "HCI");
        }
        o.wait_for_host = s.at("wait_for_host").get<bool>();
        if (const auto& http = s.at("http"); http.is_string())
            o.http = io::HttpEndpoint{io::TcpEndpoint::parse(http.get<std::string>(), "HTTP"), {}};
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("has a header this zy-sim cannot read: ") + e.what());
    } catch (const std::invalid_argument& e) {
        fail(std::string("has a header this zy-sim cannot read: ") + e.what());
    }
}

std::optional<std::string> recorded_script_text(const RunSettings& s) {
    const auto script = s.find("script");
    if (script == s.end() || !script->is_object()) return std::nullopt;
    return script->value("text", std::string());
}

std::string recorded_chip_image_sha256(const RunSettings& s) { return s.value("elf_sha256", std::string()); }

}  // namespace zy::app
