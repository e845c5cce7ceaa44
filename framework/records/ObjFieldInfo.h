// The record of one declared field of a servlet object. A field is
// described by its name alone (the key under which the record is kept), so
// the record carries nothing; it exists so that the field maps of servlets
// and connectors share one value type.
#pragma once

struct ObjFieldInfo {};
