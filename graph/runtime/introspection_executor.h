// The introspection fields executed over any schema: the root fields `__schema` and
// `__type` and the objects __Schema, __Type, __Field, __InputValue, __EnumValue and
// __Directive, written from the introspection records (introspection.h) with the same
// machinery as any schema's own objects: one executor per field, each with its own field
// context, fault protection and the field middleware.
//
// An executable schema makes one executor over the schema it serves, at start-up, and calls
// it from its query root with the root-field link of the field:
//
//   IntrospectionExecutor introspection(schema);            // once
//   introspection.schemaField(inner, f, w);                 // `__schema`, in the calling task
//   introspection.typeField(inner, f, w);                   // `__type(name:)`
//
// Both are nullable: a null never counts against the data. With the operation's
// introspection switch set, both answer the error "introspection disabled".
#pragma once

#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/introspection.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/object_writer.h"
#include "graph/runtime/schema.h"

namespace graph::runtime {

class IntrospectionExecutor {
 public:
  // A Fault when the schema lacks the introspection types of the prelude.
  explicit IntrospectionExecutor(const Schema& schema);
  IntrospectionExecutor(const IntrospectionExecutor&) = delete;
  IntrospectionExecutor& operator=(const IntrospectionExecutor&) = delete;

  const Schema& schema() const { return *schema_; }

  // The root fields, given the root-field link `inner` of the collected field `f`.
  Written schemaField(const FieldContext& inner, const CollectedField& f, JsonWriter& w) const;
  Written typeField(const FieldContext& inner, const CollectedField& f, JsonWriter& w) const;

  // The object marshallers, for a record under `ctx`.
  Written writeSchema(const FieldContext& ctx, const Selections& sel, const introspection::SchemaRecord& obj,
                      JsonWriter& w) const;
  Written writeType(const FieldContext& ctx, const Selections& sel, const introspection::TypeRecord& obj,
                    JsonWriter& w) const;
  Written writeField(const FieldContext& ctx, const Selections& sel, const introspection::FieldRecord& obj,
                     JsonWriter& w) const;
  Written writeInputValue(const FieldContext& ctx, const Selections& sel, const introspection::InputValueRecord& obj,
                          JsonWriter& w) const;
  Written writeEnumValue(const FieldContext& ctx, const Selections& sel, const introspection::EnumValueRecord& obj,
                         JsonWriter& w) const;
  Written writeDirective(const FieldContext& ctx, const Selections& sel, const introspection::DirectiveRecord& obj,
                         JsonWriter& w) const;

 private:
  const Schema* schema_;
  const Field* schemaDefinition_;
  const Field* typeDefinition_;
  ObjectTable<IntrospectionExecutor, introspection::SchemaRecord> schemaTable_;
  ObjectTable<IntrospectionExecutor, introspection::TypeRecord> typeTable_;
  ObjectTable<IntrospectionExecutor, introspection::FieldRecord> fieldTable_;
  ObjectTable<IntrospectionExecutor, introspection::InputValueRecord> inputValueTable_;
  ObjectTable<IntrospectionExecutor, introspection::EnumValueRecord> enumValueTable_;
  ObjectTable<IntrospectionExecutor, introspection::DirectiveRecord> directiveTable_;
};

}  // namespace graph::runtime
