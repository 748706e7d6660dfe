#include "dispatch/request.hpp"

namespace zelk_shell::dispatch {

ReplyHandle::ReplyHandle(std::string command, Responder responder, std::uint32_t ok_callback,
                         std::uint32_t error_callback)
    : command_(std::move(command)),
      ok_callback_(ok_callback),
      error_callback_(error_callback),
      slot_(std::make_shared<Slot>()) {
  slot_->responder = std::move(responder);
}

bool ReplyHandle::send(const Reply& reply) {
  if (!slot_) return false;
  std::lock_guard lock(slot_->mutex);
  if (!slot_->responder) return false;
  Responder responder = std::move(slot_->responder);
  slot_->responder = nullptr;
  responder(command_, ok_callback_, error_callback_, reply);
  return true;
}

bool ReplyHandle::resolve(zelk::Json value) { return send({true, std::move(value)}); }
bool ReplyHandle::reject(zelk::Json value) { return send({false, std::move(value)}); }

}  // namespace zelk_shell::dispatch
