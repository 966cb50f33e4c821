#pragma once
// The JSON forms of the records: key names in written order (also their positions in the array
// form), the key variants still read, required keys and defaults. Readers and writers of every
// record follow from these through kivo::json.
//
// The hooks of the core's records live in the core's namespace, where argument-dependent lookup
// finds them; include this header wherever such a record is read or written as JSON.

#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/json/json.hpp"

namespace kivo::core {

const json::Record<ModelRef>& json_form(json::Tag<ModelRef>);
const json::Record<ProviderLimit>& json_form(json::Tag<ProviderLimit>);
const json::Record<FewShotExample>& json_form(json::Tag<FewShotExample>);
const json::Record<CustomStyle>& json_form(json::Tag<CustomStyle>);
const json::Record<GlossaryEntry>& json_form(json::Tag<GlossaryEntry>);
const json::Record<Glossary>& json_form(json::Tag<Glossary>);

}  // namespace kivo::core

namespace kivo::desktop {

const json::Record<SceneModels>& json_form(json::Tag<SceneModels>);
const json::Enum<LimitAction>& json_form(json::Tag<LimitAction>);
const json::Record<Settings>& json_form(json::Tag<Settings>);
const json::Record<Glossaries>& json_form(json::Tag<Glossaries>);
const json::Record<Stats>& json_form(json::Tag<Stats>);
const json::Record<Bundle>& json_form(json::Tag<Bundle>);

}  // namespace kivo::desktop
