/*
 * Computes the depreciation schedule of one building with its components, works and furniture, and
 * caches it by its inputs. On a cache miss, compute splits the price into land and building, turns
 * each depreciable part into a running item, and picks calendar or fiscal rows. Both row builders
 * walk the periods in date order and add each charge to the item's accumulated amount, so a set of
 * items can go through only one builder, once. Charges are rounded to the cent and capped by what
 * remains of the item's base. The summary is read from the finished rows.
 */
#include "assets/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "assets/prorata.hpp"
#include "core/date.hpp"

namespace corvanel::assets {

using date::Date;

namespace {

// An item while the schedule runs.
struct Running {
  ScheduleItem item;
  Date start;
  int startYear = 0;
  std::optional<Date> end;  // a replaced component leaves on that day
  double frac = 1;          // first-year fraction (calendar rows)
  double acc = 0;           // accumulated depreciation
  bool component = false;
};

// The pointers refer into the caller's vector, so they hold only while it lives unchanged. A null
// list gives no items.
std::vector<const records::AssetItem*> itemsOf(const std::vector<records::AssetItem>* all, const std::string& bienId) {
  std::vector<const records::AssetItem*> out;
  if (!all) return out;
  for (const auto& i : *all)
    if (!i.notObject && i.bienIdText() == bienId) out.push_back(&i);
  return out;
}

// Both ends count: 1 to 31 January is 31 days, and an end on the eve of the start gives 0.
double daysInclusive(Date from, Date to) { return static_cast<double>(date::daysBetween(from, to) + 1); }

Date yearLater(Date d) { return date::addMonths(d, 12); }

// A readable date, else the fallback.
Date startOr(const std::string& text, Date fallback) {
  const auto d = date::parseIso(text);
  return d ? *d : fallback;
}

struct Mesh {
  std::vector<Running> items;
  double j = 0;  // gross value
  std::optional<Date> disposal;
  bool days360 = false;
};

// Row values shared by both meshes once the period's charges are known.
struct Totals {
  double running = 0, sorti = 0;
};

// Closes a row from the running totals. With a gross value of 200000, 50000 charged so far and a
// component of base 20000 leaving with 12000 accumulated, the row shows valBrute 180000, cumul
// 38000 and vnc 142000.
void finishRow(ScheduleRow& row, Totals& t, const Mesh& m, double total, const std::vector<const Running*>& leaving,
               Date periodEnd) {
  row.dotation = r2(total);
  t.running = r2(t.running + row.dotation);
  for (const Running* w : leaving) t.sorti = r2(t.sorti + w->acc);
  double removed = 0;
  // Summed again over all items for each row, because `leaving` holds only this period's exits
  // while components gone earlier must stay out of the gross value.
  for (const Running& w : m.items)
    if (w.component && w.end && *w.end <= periodEnd) removed += w.item.base;
  const double valBrute = r2(m.j - removed);
  row.cumul = r2(t.running - t.sorti);
  row.vnc = r2(valBrute - row.cumul);
  if (removed > 0) row.valBrute = valBrute;
  if (t.sorti > 0) {
    row.cumulBrut = t.running;
    row.cumulSorti = t.sorti;
  }
}

bool startsAfter(const Mesh& m, Date d) {
  return std::any_of(m.items.begin(), m.items.end(), [&](const Running& w) { return w.start > d; });
}

// Calendar rows: the first year by the monthly (or 30/360) fraction, the disposal year and a component's
// exit year by days.
std::vector<ScheduleRow> calendarRows(Mesh& m, int first, int last, std::optional<std::pair<Date, Date>> requested) {
  std::vector<ScheduleRow> rows;
  Totals t;
  const std::optional<int> disposalYear = m.disposal ? std::optional<int>(date::yearOf(*m.disposal)) : std::nullopt;
  for (int v = first; v <= last; ++v) {
    const Date jan1 = date::make(v, 1, 1), dec31 = date::make(v, 12, 31);
    const double diy = date::daysInYear(v);
    const bool cession = disposalYear && *disposalYear == v;
    ScheduleRow row;
    row.annee = v;
    double total = 0;
    std::vector<const Running*> leaving;
    for (Running& w : m.items) {
      if (w.startYear > v) continue;
      const std::optional<int> endYear = w.end ? std::optional<int>(date::yearOf(*w.end)) : std::nullopt;
      if (endYear && *endYear < v) continue;
      const bool ends = endYear && *endYear == v;
      const double remaining = r2(w.item.base - w.acc);
      double charge = 0;
      if (v == w.startYear) {
        // An annual 1200 starting on 13 June gives 700 by months. A disposal or exit in the same
        // year can only lower it: leaving on 30 June counts 18 days, 1200 x 18 / 365 = 59.18.
        charge = w.item.annualAmort * w.frac;
        if (cession) charge = std::min(charge, w.item.annualAmort * daysInclusive(w.start, *m.disposal) / diy);
        if (ends) charge = std::min(charge, w.item.annualAmort * daysInclusive(w.start, *w.end) / diy);
      } else if (remaining > 0) {
        double factor = 1;
        if (cession) factor = std::min(factor, daysInclusive(jan1, *m.disposal) / diy);
        if (ends) factor = std::min(factor, daysInclusive(jan1, *w.end) / diy);
        charge = std::min(w.item.annualAmort, remaining) * factor;
      }
      // An exit before the start makes the day count zero or negative, hence the floor at 0. The
      // cap keeps rounding from taking the accumulated amount above the base.
      charge = std::max(0.0, std::min(r2(charge), remaining));
      w.acc = r2(w.acc + charge);
      total += charge;
      if (charge > 0) row.byItem.emplace_back(w.item.id, charge);
      if (ends && w.component) leaving.push_back(&w);
    }
    // Requires an earlier charge, so empty years before the first one still get a row. A disposal
    // or exit year is kept even without a charge, because its row carries that event.
    if (isZero(r2(total)) && t.running > 0 && !cession && leaving.empty()) {
      // Nothing left to depreciate now: the schedule ends, unless an item is still to come.
      if (startsAfter(m, dec31)) continue;
      break;
    }
    row.isCessionYear = cession;
    row.sortieComposant = !leaving.empty();
    // Flags a row only when the request is exactly this calendar year; another fiscal year drawn
    // on calendar rows flags none.
    row.exerciceDemande = requested && requested->first == jan1 && requested->second == dec31;
    finishRow(row, t, m, total, leaving, dec31);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Hard stops for the loops of fiscalRows. kMaxPeriods also counts skipped periods, while kMaxRows
// counts only the rows kept.
constexpr int kMaxBackSteps = 400;
constexpr int kMaxPeriods = 1200;
constexpr std::size_t kMaxRows = 401;

struct Period {
  Date start, end;
};

// Fiscal rows: the requested year and its one-year neighbours, every charge by the days it covers over the
// days of the year that begins on the period's start.
std::vector<ScheduleRow> fiscalRows(Mesh& m, Date s0, Date n0, int lastYear) {
  Date earliest = m.items.front().start;
  for (const Running& w : m.items) earliest = std::min(earliest, w.start);

  std::vector<Period> before;  // nearest first
  for (int k = 1; k <= kMaxBackSteps; ++k) {
    const Date end = date::addDays(before.empty() ? s0 : before.back().start, -1);
    // Counted from s0 each time, not from the previous start, so a day adjusted for a short month
    // is not carried further back. With s0 on 1 April 2024, the first step gives 1 April 2023 to
    // 31 March 2024.
    const Date start = date::addMonths(s0, -12 * k);
    before.push_back({start, end});
    if (start <= earliest) break;
  }
  std::vector<Period> periods(before.rbegin(), before.rend());
  periods.push_back({s0, n0});
  const Date next = date::addDays(n0, 1);

  std::vector<ScheduleRow> rows;
  Totals t;
  int k = 0;
  for (std::size_t i = 0; static_cast<int>(i) < kMaxPeriods && rows.size() < kMaxRows; ++i) {
    // Later periods are made on demand, each twelve months long from the day after n0, whatever
    // the length of the requested year.
    if (i == periods.size()) {
      ++k;
      periods.push_back({date::addMonths(next, 12 * (k - 1)), date::addDays(date::addMonths(next, 12 * k), -1)});
    }
    const Period p = periods[i];
    if (p.end < earliest) continue;
    if (m.disposal && p.start > *m.disposal) break;
    if (date::yearOf(p.start) > lastYear + 1) break;
    // The divisor is one year from the period's start, not the period's own length. A requested
    // year from 1 January 2023 to 30 June 2024 has 547 days over 365, so an annual 3650 charges
    // 5470.
    const double denom = static_cast<double>(date::daysBetween(p.start, yearLater(p.start)));
    const bool cession = m.disposal && *m.disposal >= p.start && *m.disposal <= p.end;
    ScheduleRow row;
    double total = 0;
    std::vector<const Running*> leaving;
    for (Running& w : m.items) {
      if (w.start > p.end) continue;
      if (w.end && *w.end < p.start) continue;
      const bool ends = w.end && *w.end <= p.end;
      // The charged span stops at the earliest of period end, item exit and disposal. An item
      // starting after the disposal gets to < from and no charge.
      Date to = p.end;
      if (w.end) to = std::min(to, *w.end);
      if (m.disposal) to = std::min(to, *m.disposal);
      const Date from = std::max(w.start, p.start);
      const double remaining = r2(w.item.base - w.acc);
      double charge = to < from ? 0 : w.item.annualAmort * daysInclusive(from, to) / denom;
      charge = std::max(0.0, std::min(r2(charge), remaining));
      w.acc = r2(w.acc + charge);
      total += charge;
      if (charge > 0) row.byItem.emplace_back(w.item.id, charge);
      if (ends && w.component) leaving.push_back(&w);
    }
    if (isZero(r2(total)) && t.running > 0 && !cession && leaving.empty()) {
      if (startsAfter(m, p.end)) continue;
      break;
    }
    row.annee = date::yearOf(p.end);
    row.debut = date::toIso(p.start);
    row.fin = date::toIso(p.end);
    row.isCessionYear = cession;
    row.sortieComposant = !leaving.empty();
    row.exerciceDemande = p.start == s0 && p.end == n0;
    finishRow(row, t, m, total, leaving, p.end);
    rows.push_back(std::move(row));
  }
  // The requested year goes before an earlier row ending in the same year, so that it is the row of its year.
  const auto flagged = std::find_if(rows.begin(), rows.end(), [](const ScheduleRow& r) { return r.exerciceDemande; });
  if (flagged != rows.end()) {
    const auto same =
        std::find_if(rows.begin(), flagged, [&](const ScheduleRow& r) { return r.annee == flagged->annee; });
    // A requested year from 1 February to 31 December 2024 follows a period ending on 31 January
    // 2024, so both rows have annee 2024. The rotation puts the requested row in front and keeps
    // the others in order; rows may then be out of date order.
    if (same != flagged) std::rotate(same, flagged, flagged + 1);
  }
  return rows;
}

std::optional<std::pair<Date, Date>> requestedYear(const ScheduleOptions& o) {
  const auto s = date::parseIso(o.fiscalYearStart), e = date::parseIso(o.fiscalYearEnd);
  if (!s || !e || *e < *s) return std::nullopt;
  return std::make_pair(*s, *e);
}

bool isCalendar(Date s, Date e) {
  return date::monthOf(s) == 1 && date::dayOf(s) == 1 && date::monthOf(e) == 12 && date::dayOf(e) == 31 &&
         date::yearOf(s) == date::yearOf(e);
}

Schedule compute(const records::Building& b, const std::vector<const records::AssetItem*>& works,
                 const std::vector<const records::AssetItem*>& furniture, const ScheduleOptions& o) {
  Schedule out;
  const auto acquired = date::parseIso(b.acquisitionDateText());
  const double prix = b.price();
  // Written as !(prix > 0) so that NaN is refused along with zero and negative prices. The result
  // is then an empty schedule without an error.
  if (!acquired || !(prix > 0)) return out;

  // Costs are spread over land and building alike: a price of 200000 with 16000 of costs and a
  // land share of 0.15 gives f = 216000, h = 32400 and g = 183600.
  const double f = prix + b.costs();
  const double h = f * b.landShare();
  const double g = f - h;
  double worksTotal = 0, furnitureTotal = 0;
  for (const auto* i : works)
    if (i->amount() > 0) worksTotal += i->amount();
  for (const auto* i : furniture)
    if (i->amount() > 0) furnitureTotal += i->amount();
  // Works and furniture with a positive amount count here even when their duration is not
  // positive. addItems skips those, so they raise the gross value without being depreciated.
  const double j = f + worksTotal + furnitureTotal;
  const double y = j - h;

  Mesh m;
  m.j = j;
  m.days360 = b.days360();
  if (const auto d = date::parseIso(b.disposalDateText())) m.disposal = *d;

  // The division needs duree above zero, which both callers check first. annualAmort stays
  // unrounded; rounding is done on each charge.
  const auto add = [&](ScheduleItem item, Date start, bool component) {
    Running w;
    w.start = start;
    w.startYear = date::yearOf(start);
    w.item = std::move(item);
    w.item.startDate = date::toIso(start);
    w.item.annualAmort = w.item.base / w.item.duree;
    w.frac = firstYearFraction(w.item.startDate, m.days360);
    w.component = component;
    m.items.push_back(std::move(w));
  };
  for (const auto& c : b.components()) {
    if (c.notObject) continue;
    ScheduleItem it;
    it.base = g * c.share();
    it.duree = c.years();
    if (!(it.base > 0) || !(it.duree > 0)) continue;
    it.id = "c_" + c.idText();
    it.label = c.labelText();
    it.kind = "composant";
    // Works naming this component replace it: it leaves on the earliest of their start dates.
    std::optional<Date> end;
    for (const auto* wk : works) {
      // The empty test keeps a component without an id from matching works that name no component.
      if (c.idText().empty() || wk->replacesText() != c.idText()) continue;
      const Date d = startOr(wk->inServiceText(), *acquired);
      if (!end || d < *end) {
        end = d;
        // This is the bare id of the works, which their item carries as sourceId; the item's own
        // id has the "t_" prefix.
        it.remplaceParItemId = wk->idText();
      }
    }
    if (end) it.endDate = date::toIso(*end);
    add(std::move(it), *acquired, true);
    if (end) m.items.back().end = end;
  }
  const auto addItems = [&](const std::vector<const records::AssetItem*>& list, const char* prefix, const char* kind,
                            const char* defaultLabel) {
    for (const auto* i : list) {
      ScheduleItem it;
      it.base = i->amount();
      it.duree = i->years();
      if (!(it.base > 0) || !(it.duree > 0)) continue;
      it.id = prefix + i->idText();
      it.label = i->labelText().empty() ? defaultLabel : i->labelText();
      it.kind = kind;
      it.sourceId = i->idText();
      it.lotId = i->lotIdText();
      add(std::move(it), startOr(i->inServiceText(), *acquired), false);
    }
  };
  addItems(works, "t_", "travaux", "Travaux");
  addItems(furniture, "m_", "mobilier", "Mobilier");

  out.summary.valBruteInitiale = r2(j);
  out.summary.terrainValue = r2(h);
  for (const Running& w : m.items) out.items.push_back(w.item);
  if (m.items.empty()) {
    out.summary.valBrute = r2(j);
    out.summary.vncCurrent = r2(j);
    return out;
  }

  int first = m.items.front().startYear;
  double lastD = -std::numeric_limits<double>::infinity();
  bool finite = std::isfinite(j);
  for (const Running& w : m.items) {
    first = std::min(first, w.startYear);
    // An item begun in mid-year needs one calendar year more than its duration: 12000 over ten
    // years from 13 June 2020 charges 700, then nine times 1200, and leaves 500 for 2030, which is
    // 2020 + 10.
    lastD = std::max(lastD, w.startYear + w.item.duree);
    finite = finite && std::isfinite(w.item.base) && std::isfinite(w.item.annualAmort);
  }
  if (m.disposal) lastD = std::min(lastD, static_cast<double>(date::yearOf(*m.disposal)));
  // Must precede the cast to int, which is undefined for a value out of range, and it bounds the
  // number of rows. A disposal before the first start year also ends here. The summary is cleared
  // but the items stay.
  if (!finite || !std::isfinite(lastD) || lastD < first || lastD - first > 300) {
    out.summary = ScheduleSummary{};
    out.error = kScheduleDurationError;
    return out;
  }
  const int last = static_cast<int>(std::ceil(lastD));

  const auto requested = requestedYear(o);
  out.fiscalMesh = requested && !isCalendar(requested->first, requested->second) && !o.mailleHistorique;
  out.rows = out.fiscalMesh ? fiscalRows(m, requested->first, requested->second, last)
                            : calendarRows(m, first, last, requested);

  ScheduleSummary& s = out.summary;
  s.baseAmortissable = r2(y);
  s.baseAmortissableBati = r2(g);
  s.prorata = firstYearFraction(date::toIso(*acquired), m.days360);
  if (out.fiscalMesh) {
    s.prorata = 1;
    for (const auto& r : out.rows) {
      const auto debut = date::parseIso(r.debut.value_or("")), fin = date::parseIso(r.fin.value_or(""));
      if (!debut || !fin || *acquired < *debut || *acquired > *fin) continue;
      // An acquisition on 1 October 2024 in a year from 1 April 2024 to 31 March 2025 covers 182
      // days of 365, about 0.499. With no row around the acquisition, the value stays 1.
      s.prorata = daysInclusive(*acquired, *fin) / static_cast<double>(date::daysBetween(*debut, yearLater(*debut)));
      break;
    }
  }

  // The first that exists wins: the explicit reference year, the year in which the requested
  // period ends, then the year of `today`.
  std::optional<int> refYear = o.referenceYear;
  if (!refYear && requested) refYear = date::yearOf(requested->second);
  if (!refYear) refYear = yearOfIso(o.today);
  const ScheduleRow* current = refYear ? rowOfYear(out, *refYear) : nullptr;
  // With no row for that year, the last earlier row met is kept. If the year lies before the
  // schedule, the first row is used.
  if (!current && refYear)
    for (const auto& r : out.rows)
      if (r.annee < *refYear) current = &r;
  if (!current && !out.rows.empty()) current = &out.rows.front();
  s.valBrute = r2(j);
  if (current) {
    if (current->valBrute) s.valBrute = *current->valBrute;
    s.dotationCurrent = current->dotation;
    s.cumulCurrent = current->cumul;
    s.vncCurrent = current->vnc;
  }
  return out;
}

// Schedules already computed, by their serialised inputs.
class Memo {
 public:
  std::optional<Schedule> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return *it->second;
  }
  // The lock is not held while a schedule is computed, so two threads may both compute one key;
  // the later put replaces an equal result. A full cache is emptied whole.
  void put(std::string key, const Schedule& s) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(std::move(key), std::make_shared<const Schedule>(s));
  }

 private:
  static constexpr std::size_t kMaxEntries = 400;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Schedule>> entries_;
};

Memo& memo() {
  static Memo m;
  return m;
}

std::string memoKey(const records::Building& b, const std::vector<const records::AssetItem*>& works,
                    const std::vector<const records::AssetItem*>& furniture, const ScheduleOptions& o) {
  Json items = Json::array();
  for (const auto* i : works) items.push_back(i->toJson());
  // Without this marker, an item listed as works and the same item listed as furniture would share
  // a key although their schedules differ.
  items.push_back(nullptr);  // works | furniture
  for (const auto* i : furniture) items.push_back(i->toJson());
  // Everything compute reads must be in the key; an option used there but left out here would
  // return a schedule computed for another value.
  const Json key{b.toJson(),
                 items,
                 o.referenceYear ? Json(*o.referenceYear) : Json(nullptr),
                 o.fiscalYearStart,
                 o.fiscalYearEnd,
                 o.mailleHistorique,
                 o.today};
  return key.dump();
}

}  // namespace

Schedule computeTableauAmortissement(const records::Building& b, const ScheduleOptions& o) {
  const std::string bienId = b.idText();
  const auto works = itemsOf(o.works, bienId), furniture = itemsOf(o.furniture, bienId);
  std::string key = memoKey(b, works, furniture, o);
  if (auto hit = memo().find(key)) return std::move(*hit);
  Schedule s = compute(b, works, furniture, o);
  memo().put(std::move(key), s);
  return s;
}

// The requested row is looked for first, since two fiscal rows can carry the same year. The
// pointer refers into s.rows and is null when no row matches.
const ScheduleRow* rowOfYear(const Schedule& s, int year) {
  for (const auto& r : s.rows)
    if (r.annee == year && r.exerciceDemande) return &r;
  for (const auto& r : s.rows)
    if (r.annee == year) return &r;
  return nullptr;
}

namespace {

// Seconds since the epoch of an ISO 8601 timestamp (a bare date is midnight UTC); nullopt when unreadable.
std::optional<std::int64_t> epochSeconds(std::string_view t) {
  const auto d = date::parseIso(t.substr(0, 10));
  if (!d) return std::nullopt;
  std::int64_t secs = date::toEpochDays(*d) * 86400;
  if (t.size() == 10) return secs;
  // The length test comes first because it covers the characters read at 10 and 13. Hours and
  // minutes are required; seconds, a fraction and an offset are optional, and the fraction is
  // dropped.
  if (t.size() < 16 || (t[10] != 'T' && t[10] != ' ') || t[13] != ':') return std::nullopt;
  const auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto hh = num(11, 2), mi = num(14, 2);
  if (!hh || !mi || *hh > 23 || *mi > 59) return std::nullopt;
  secs += *hh * 3600 + *mi * 60;
  std::size_t at = 16;
  if (at < t.size() && t[at] == ':') {
    const auto ss = num(at + 1, 2);
    if (!ss || *ss > 60) return std::nullopt;
    secs += *ss;
    at += 3;
    if (at < t.size() && t[at] == '.') {
      ++at;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    }
  }
  if (at == t.size() || (t[at] == 'Z' && at + 1 == t.size())) return secs;
  if ((t[at] == '+' || t[at] == '-') && at + 6 == t.size() && t[at + 3] == ':') {
    const auto oh = num(at + 1, 2), om = num(at + 4, 2);
    if (!oh || !om) return std::nullopt;
    const int offset = *oh * 3600 + *om * 60;
    // Local time less its offset is UTC: 12:30+02:00 gives 10:30.
    return t[at] == '+' ? secs - offset : secs + offset;
  }
  return std::nullopt;
}

}  // namespace

bool keepsCalendarMesh(std::string_view start, std::string_view end, std::string_view closedAt) {
  const auto s = date::parseIso(start), e = date::parseIso(end);
  if (!s || !e || *e < *s) return false;
  // A period of exactly twelve months is refused as well, such as 1 April to 31 March, whose next
  // day is the start plus twelve months. Only shorter or longer periods go on to the closing test.
  if (isCalendar(*s, *e) || date::addDays(*e, 1) == yearLater(*s)) return false;
  const auto closed = epochSeconds(closedAt), cutoff = epochSeconds("2026-09-11T10:30:00Z");
  // An unreadable closing time gives false, as does a closing at the very instant of the cutoff.
  return closed && *closed < *cutoff;
}

Json ScheduleItem::toJson() const {
  Json out{{"id", id},
           {"label", label},
           {"kind", kind},
           {"base", base},
           {"duree", duree},
           {"startDate", startDate},
           {"annualAmort", annualAmort}};
  if (endDate) out["endDate"] = *endDate;
  if (remplaceParItemId) out["remplaceParItemId"] = *remplaceParItemId;
  if (sourceId) out["sourceId"] = *sourceId;
  return out;
}

Json ScheduleRow::toJson() const {
  Json items = Json::object();
  // Keyed by item id; an item charged nothing in the period has no entry.
  for (const auto& [id, v] : byItem) items[id] = v;
  Json out{{"annee", annee},
           {"dotation", dotation},
           {"cumul", cumul},
           {"vnc", vnc},
           {"byItem", std::move(items)},
           {"isCessionYear", isCessionYear},
           {"sortieComposant", sortieComposant},
           {"exerciceDemande", exerciceDemande}};
  if (debut) out["debut"] = *debut;
  if (fin) out["fin"] = *fin;
  if (valBrute) out["valBrute"] = *valBrute;
  if (cumulBrut) out["cumulBrut"] = *cumulBrut;
  if (cumulSorti) out["cumulSorti"] = *cumulSorti;
  return out;
}

Json ScheduleSummary::toJson() const {
  return Json{{"valBrute", valBrute},
              {"valBruteInitiale", valBruteInitiale},
              {"terrainValue", terrainValue},
              {"baseAmortissable", baseAmortissable},
              {"baseAmortissableBati", baseAmortissableBati},
              {"prorata", prorata},
              {"dotationCurrent", dotationCurrent},
              {"cumulCurrent", cumulCurrent},
              {"vncCurrent", vncCurrent}};
}

Json Schedule::toJson() const {
  Json rowsJson = Json::array(), itemsJson = Json::array();
  for (const auto& r : rows) rowsJson.push_back(r.toJson());
  for (const auto& i : items) itemsJson.push_back(i.toJson());
  // fiscalMesh is not written out; fiscal rows can be told by debut and fin, which calendar rows
  // do not set.
  Json out{{"schedule", std::move(rowsJson)}, {"items", std::move(itemsJson)}, {"summary", summary.toJson()}};
  if (error) out["error"] = *error;
  return out;
}

}  // namespace corvanel::assets
