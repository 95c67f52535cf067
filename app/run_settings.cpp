#include "app/run_settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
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

// Whether the header has a field.
enum class Presence : std::uint8_t {
    Always,
    // Only when the run was given it (its value is not null): a header without
    // it is one from before the option came, and a replay keeps its default.
    WhenGiven,
    WithM0,  // only with --core m0
};

// A refusal of the record, in words that follow its name.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field's value.
using Json = RunSettings;

// One field of the header: the options of a run that set it (a replay refuses
// them: it takes the field from its record), its value for a run, and how a
// replay takes it back.
struct HeaderField {
    std::string_view name;
    std::array<std::string_view, 2> options;  // "" past the last
    Presence presence;
    Json (*write)(const Options&, const RunFiles&);
    // Null for a field that a replay reads where it needs it; throws Refused.
    void (*take)(const Json& value, Options&);
};

// A field that holds its option's value as it is.
template <auto member>
constexpr HeaderField option_field(std::string_view name, std::array<std::string_view, 2> options,
                                   Presence presence = Presence::Always) {
    return {name, options, presence, [](const Options& o, const RunFiles&) -> Json { return o.*member; },
            [](const Json& v, Options& o) { o.*member = v.get<std::remove_cvref_t<decltype(o.*member)>>(); }};
}

// The fields in the header's order. The body's options are its figures' own
// (kBodyFigures), each a field of "body". A field with m0 is taken after "core".
constexpr std::array<HeaderField, 18> kHeaderFields{{
    {"program",
     {},
     Presence::Always,
     [](const Options&, const RunFiles&) -> Json { return version_line(); },
     [](const Json& v, Options&) {
         const std::string program = v.get<std::string>();
         if (program != version_line())
             throw Refused("was made by " + program + "; this is " + version_line() +
                           " (replay it with the zy-sim that made it)");
     }},
    option_field<&Options::pass_us>("pass_us", {"--pass-us"}),
    option_field<&Options::speed>("speed", {"--speed", "--fast"}),
    {"duration_cycles",
     {"--duration"},
     Presence::Always,
     [](const Options& o, const RunFiles&) { return o.duration ? Json(o.duration->count()) : Json(); },
     [](const Json& v, Options& o) {
         if (!v.is_null()) o.duration = sim::Cycles{v.get<std::int64_t>()};
     }},
    {"script",
     {"--script"},
     Presence::Always,
     [](const Options& o, const RunFiles& files) {
         return o.script ? Json{{"file", o.script->string()}, {"text", files.script_text.value_or("")}} : Json();
     },
     [](const Json& v, Options& o) {
         if (!v.is_null()) o.script = v.at("file").get<std::string>();
     }},
    {"central_seed",
     {"--central-seed"},
     Presence::WhenGiven,
     [](const Options& o, const RunFiles&) { return o.central_seed ? Json(*o.central_seed) : Json(); },
     [](const Json& v, Options& o) { o.central_seed = v.get<std::uint32_t>(); }},
    {"connection_interval_ms",
     {"--connection-interval"},
     Presence::WhenGiven,
     [](const Options& o, const RunFiles&) {
         return o.connection_interval ? Json(connection_interval_ms(*o.connection_interval)) : Json();
     },
     [](const Json& v, Options& o) {
         o.connection_interval = connection_interval_units(v.get<double>());
         if (!o.connection_interval)
             throw Refused("has a connection interval of " + v.dump() + " ms, none from " +
                           connection_interval_range());
     }},
    option_field<&Options::console_json>("console_json", {"--console-json"}),
    option_field<&Options::physics>("physics", {"--physics"}),
    option_field<&Options::physics_step_us>("physics_step_us", {"--physics-step"}),
    {"body",
     {},
     Presence::WhenGiven,
     [](const Options& o, const RunFiles&) {
         Json body = body_settings(o);
         return body.empty() ? Json() : body;
     },
     [](const Json& v, Options& o) {
         if (const auto refused = take_body_settings(v, o)) throw Refused(*refused);
     }},
    {"core",
     {"--core"},
     Presence::Always,
     [](const Options& o, const RunFiles&) -> Json { return o.core == Core::M0 ? "m0" : "host"; },
     [](const Json& v, Options& o) { o.core = v.get<std::string>() == "m0" ? Core::M0 : Core::Host; }},
    // Where a replay looks for the image when its command line names none (parse_command_line).
    {"elf", {}, Presence::WithM0, [](const Options& o, const RunFiles&) -> Json { return o.elf.string(); }, nullptr},
    // The image a replay runs must have it (recorded_chip_image_sha256).
    {"elf_sha256",
     {},
     Presence::WithM0,
     [](const Options&, const RunFiles& files) -> Json { return files.chip_image_sha256; },
     nullptr},
    option_field<&Options::flash_wait_states>("flash_wait_states", {"--flash-wait-states"}, Presence::WithM0),
    {"hci",
     {"--hci", "--hci-idle-timeout"},
     Presence::Always,
     [](const Options& o, const RunFiles&) -> Json {
         if (!o.hci) return nullptr;
         if (const auto* tcp = std::get_if<io::TcpEndpoint>(&*o.hci)) return tcp->text();
         return "pty";
     },
     [](const Json& v, Options& o) {
         if (!v.is_string()) return;
         if (v.get<std::string>() == "pty")
             o.hci = HciOverPty{};
         else
             o.hci = io::TcpEndpoint::parse(v.get<std::string>(), "HCI");
     }},
    option_field<&Options::wait_for_host>("wait_for_host", {"--wait-for-host"}),
    {"http",
     {"--http", "--http-allow-origin"},
     Presence::Always,
     [](const Options& o, const RunFiles&) { return o.http ? Json(o.http->where.text()) : Json(); },
     [](const Json& v, Options& o) {
         if (v.is_string()) o.http = io::HttpEndpoint{io::TcpEndpoint::parse(v.get<std::string>(), "HTTP"), {}};
     }},
}};

}  // namespace

RunSettings run_settings(const Options& o, const RunFiles& files) {
    RunSettings s;
    for (const HeaderField& field : kHeaderFields) {
        if (field.presence == Presence::WithM0 && o.core != Core::M0) continue;
        Json value = field.write(o, files);
        if (field.presence == Presence::WhenGiven && value.is_null()) continue;
        s[std::string(field.name)] = std::move(value);
    }
    return s;
}

void take_run_settings(const RunSettings& s, const std::string& record_name, Options& o) {
    const auto fail = [&](const std::string& reason) { throw RecordError(record_name + ": " + reason); };
    try {
        for (const HeaderField& field : kHeaderFields) {
            const std::string name(field.name);
            if (!field.take || (field.presence == Presence::WithM0 && o.core != Core::M0) ||
                (field.presence == Presence::WhenGiven && !s.contains(name)))
                continue;
            field.take(s.at(name), o);
        }
    } catch (const Refused& refused) {
        fail(refused.what());
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("has a header this zy-sim cannot read: ") + e.what());
    } catch (const std::invalid_argument& e) {
        fail(std::string("has a header this zy-sim cannot read: ") + e.what());
    }
}

std::vector<std::string_view> recorded_options() {
    std::vector<std::string_view> options;
    for (const HeaderField& field : kHeaderFields)
        for (const std::string_view option : field.options)
            if (!option.empty()) options.push_back(option);
    for (const BodyFigure& figure : kBodyFigures) options.emplace_back(figure.name);
    // Whether the run had a console, the record's inputs say (a console-opened input).
    options.emplace_back("--console");
    return options;
}

std::optional<std::string> recorded_script_text(const RunSettings& s) {
    const auto script = s.find("script");
    if (script == s.end() || !script->is_object()) return std::nullopt;
    return script->value("text", std::string());
}

std::string recorded_chip_image_sha256(const RunSettings& s) { return s.value("elf_sha256", std::string()); }

}  // namespace zy::app
