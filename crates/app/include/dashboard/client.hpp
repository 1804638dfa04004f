#pragma once
// The only way the application layer reaches the delivery back end.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dashboard {

struct RecipientSummary {
  std::string recipient_id;
  std::vector<std::string> items_in_possession;
  std::optional<std::string> last_shipment_date;
  std::vector<std::string> last_shipment_products;
  std::optional<std::string> last_status_update;

  bool operator==(const RecipientSummary&) const = default;
};

// The client's own wording of a failure.
struct ClientError {
  std::string text;
};

// Success of an operation that yields nothing.
struct NoValue {};

template <class T>
using ClientResult = std::variant<T, ClientError>;

// Operations are const so that callers may hold the client by const
// reference; an implementation that records or caches uses its own cells.
class DashboardClient {
 public:
  virtual ~DashboardClient() = default;

  virtual ClientResult<std::string> submit_details(std::string_view first_text, std::string_view second_text,
                                                   std::optional<std::string_view> first_optional_text,
                                                   std::optional<std::string_view> second_optional_text) const = 0;
  virtual ClientResult<NoValue> submit_value(std::string_view value) const = 0;
  virtual ClientResult<NoValue> submit_pair(std::string_view first_text, std::string_view second_text) const = 0;
  virtual ClientResult<NoValue> save_note(std::string_view package_id, std::string_view note) const = 0;
  // Nothing when the client knows no recipient with exactly this id.
  virtual std::optional<RecipientSummary> recipient_summary(std::string_view recipient_id) const = 0;

 protected:
  DashboardClient() = default;
  DashboardClient(const DashboardClient&) = default;
  DashboardClient(DashboardClient&&) = default;
  DashboardClient& operator=(const DashboardClient&) = default;
  DashboardClient& operator=(DashboardClient&&) = default;
};

}  // namespace dashboard
