// The launch queue's access to the sealed account store.
#pragma once

#include "clients/jogos.hpp"
#include "core/env.hpp"

namespace zev::clients {

class StoreContas final : public ContasAccess {
 public:
  explicit StoreContas(Env& env) : env_(env) {}
  std::vector<ContaInfo> list() override;
  std::optional<ContaInfo> find(std::string_view id) override;
  void mark_wrong_password(std::string_view id) override;
  Result<std::string> remember(const std::string& login, const std::string& senha) override;
  Result<std::string> hash_password(std::string_view senha) override;
  bool valid_login(std::string_view login) override;
  bool valid_conta_id(std::string_view id) override;
  // For the crash reports.
  std::optional<std::string> principal_login();

 private:
  Env& env_;
};

}  // namespace zev::clients
