// The one list of the daemon's own control ops (the first byte of a payload to
// kDaemonTarget). Each row is KV_CONTROL_OP(name, value). wire.h makes the
// ControlOp enum from it, and a test holds the control table of docs/wire.md to
// it. Values are never reused or renumbered.
//
// No include guard: this file is meant to be included several times.

// Client -> daemon first frame; daemon -> client answer.
KV_CONTROL_OP(kOpHello, 1)
// Daemon -> client: a frame could not be delivered.
KV_CONTROL_OP(kOpError, 2)
// Daemon status query and answer.
KV_CONTROL_OP(kOpStatus, 3)
// Stop the daemon; answered before it stops.
KV_CONTROL_OP(kOpStop, 4)
