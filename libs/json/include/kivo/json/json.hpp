#pragma once
// kivo::json — strict JSON reading with exact messages, and exact writing.
//
// Declaring a record: give the type a `json_form` function next to it (same namespace, found by
// argument-dependent lookup) that returns one static description. Fields are listed in written
// order, which is also their position in the array form.
//
//   struct ModelRef { std::string provider_id; std::string model; };
//
//   inline const kivo::json::Record<ModelRef>& json_form(kivo::json::Tag<ModelRef>) {
//     static const auto form = kivo::json::Record<ModelRef>("ModelRef")   // "struct ModelRef"
//         .field("providerId", &ModelRef::provider_id).alias("provider_id").required()
//         .field("model", &ModelRef::model).required();
//     return form;
//   }
//
// - A field without modifier keeps its default when its key (or position) is absent: the value
//   in T{} or in the record that the optional second argument of Record makes
//   (Record<Settings>("Settings", default_settings)).
// - .required(): absent key -> "missing field `providerId`"; short array -> "invalid length 1,
//   expected struct ModelRef with 2 elements". .required_in_array(): only the array form needs it.
// - .alias("provider_id"): a further key read for the field; the key written and named in
//   messages is the first. The field given twice, under any of its keys, is "duplicate field".
// - Field types: std::string, bool, double, float, std::uint32_t, std::uint64_t, std::int64_t,
//   std::optional<T> (null accepted), std::vector<T>, std::map<std::string, T>, nlohmann::json,
//   other records and enums (codec.hpp). A field behind functions:
//   .field_with<double>("uiScale", [](const S& s) { return s.scale; },
//                       [](S& s, double v) { s.scale = v; })
// - Unknown keys are skipped (their value must still be well-formed in a text source).
//
// Declaring an enum of names (written as the name; read from "failover" or {"failover": null}):
//
//   enum class LimitAction { warn, failover };
//   inline const kivo::json::Enum<LimitAction>& json_form(kivo::json::Tag<LimitAction>) {
//     static const kivo::json::Enum<LimitAction> form{{LimitAction::warn, "warn"},
//                                                     {LimitAction::failover, "failover"}};
//     return form;
//   }
//
// Reading (kivo::Result<T, std::string>; the error is the message):
//   auto a = kivo::json::from_text<ModelRef>(file_text);   // "... at line 1 column 9"
//   auto b = kivo::json::from_bytes<ModelRef>(bytes);      // same rule, from stored bytes
//   auto c = kivo::json::from_value<ModelRef>(ipc_arg);    // nlohmann::json, no position
// Writing (never fails):
//   std::string body = kivo::json::to_text(ref);                          // compact
//   std::string file = kivo::json::to_text(ref, kivo::json::Layout::pretty);
//   kivo::json::Writer w(kivo::json::Layout::pretty);   // or as part of a larger document:
//   w.begin_object(); w.key("settings"); kivo::json::write(w, settings); w.end_object();
// Any JSON text into a parsed value with the same rules: kivo::json::parse(text).

#include "kivo/json/codec.hpp"
#include "kivo/json/messages.hpp"
#include "kivo/json/number.hpp"
#include "kivo/json/read.hpp"
#include "kivo/json/record.hpp"
#include "kivo/json/text_reader.hpp"
#include "kivo/json/writer.hpp"
