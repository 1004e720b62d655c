#pragma once
// The reference data of buildings: typology templates with their land share and components, the nature of a
// component (read from its id or label), the accounts of each nature, and the tax administration's reference
// ranges of durations and shares by building category.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::assets {

struct TemplateComponent {
  std::string id, label;  // id: c_ + key
  double quotePart = 0;
  int duree = 0;
};

struct Typology {
  std::string id, label;
  double land = 0;  // land share proposed when the type is chosen
  std::vector<TemplateComponent> components;
};

// The eleven typologies, in the order they are offered.
const std::vector<Typology>& typologies();
// The typology of that id; an unknown one is `autre`.
const Typology& typology(std::string_view id);
// The components a new building of that type receives: its template, else the single `c_bati` "Bâti"
// (share 1, `fallbackYears`).
std::vector<TemplateComponent> templateComponents(std::string_view typologyId, double fallbackYears = 25);

enum class Nature { structure, toiture, facade, igt, agencements, mobilier, terrain };
std::string_view natureName(Nature n);
// First match of the keyword rules on the lower-cased id, then on the lower-cased label.
Nature natureOf(std::string_view id, std::string_view label);

struct NatureAccounts {
  std::string asset, depreciation, title;  // depreciation empty for land
};
const NatureAccounts& accountsOf(Nature n);

// Reference range of one nature in one category; a missing bound is open.
struct Range {
  std::optional<double> minYears, maxYears, minShare, maxShare;
};
struct Category {
  std::string id, label;
};
const std::vector<Category>& categories();
// Category of a building type; nullopt for `terrain` (out of the table, deemed conforming).
std::optional<std::string> categoryOf(std::string_view typologyId);
// The range of a nature in a category: `toiture` falls back to the category's `facade`, else the `large`
// range of that nature, else `large` `agencements`.
Range rangeOf(std::string_view categoryId, Nature n);

}  // namespace corvanel::assets
