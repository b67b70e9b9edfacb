// The typed attribute exports: for each row of ivic/attributes.def marked
// EXPORTS, mezt48_Get<Name> and mezt48_Set<Name> (or mezt48_Set<SetName>,
// when the row names one) pass the row's ID to the
// typed attribute function of its type (the shapes are in
// ivic/export_shapes.h; the declarations in mezt48.h come from the same
// rows).
#include "ivic/export_shapes.h"
#include "mezt48.h"

#define MEZT48_IVIC_ATTRIBUTE(Id, Type, Interface, Property, Getter, Setter, Name, Exports, ...) \
  MEZT48_IVIC_EXPORTS_##Exports(Id, Type, Getter, Setter, Name, MEZT48_IVIC_SET_NAME(Name, __VA_ARGS__))
#define MEZT48_IVIC_EXPORTS_NO_EXPORTS(Id, Type, Getter, Setter, Name, SetName)
#define MEZT48_IVIC_EXPORTS_EXPORTS(Id, Type, Getter, Setter, Name, SetName)                   \
  MEZT48_IVIC_CAT(MEZT48_IVIC_GET_EXPORT_, MEZT48_IVIC_EXPORT_FORM_##Getter)(Id, Type, Name) \
  MEZT48_IVIC_CAT(MEZT48_IVIC_SET_EXPORT_, MEZT48_IVIC_EXPORT_FORM_##Setter)(Id, Type, SetName)

#define MEZT48_IVIC_GET_EXPORT_NONE(Id, Type, Name)
#define MEZT48_IVIC_SET_EXPORT_NONE(Id, Type, Name)
#define MEZT48_IVIC_GET_EXPORT_BARE(Id, Type, Name)                                 \
  ViStatus mezt48_Get##Name(ViSession Vi, MEZT48_IVIC_GET_PARAMS_##Type) {          \
    return mezt48_GetAttribute##Type(Vi, VI_NULL, Id, MEZT48_IVIC_GET_ARGS_##Type); \
  }
#define MEZT48_IVIC_SET_EXPORT_BARE(Id, Type, Name)                          \
  ViStatus mezt48_Set##Name(ViSession Vi, MEZT48_IVIC_SET_PARAMS_##Type) {   \
    return mezt48_SetAttribute##Type(Vi, VI_NULL, Id, MEZT48_IVIC_SET_ARGS); \
  }
#define MEZT48_IVIC_GET_EXPORT_SELECTOR(Id, Type, Name)                                                      \
  ViStatus mezt48_Get##Name(ViSession Vi, MEZT48_IVIC_SELECTOR_PARAM, MEZT48_IVIC_GET_PARAMS_##Type) {       \
    return mezt48_GetAttribute##Type(Vi, RepCapIdentifier, Id, MEZT48_IVIC_GET_ARGS_##Type);                \
  }
#define MEZT48_IVIC_SET_EXPORT_SELECTOR(Id, Type, Name)                                                \
  ViStatus mezt48_Set##Name(ViSession Vi, MEZT48_IVIC_SELECTOR_PARAM, MEZT48_IVIC_SET_PARAMS_##Type) { \
    return mezt48_SetAttribute##Type(Vi, RepCapIdentifier, Id, MEZT48_IVIC_SET_ARGS);                  \
  }

#include "ivic/attributes.def"
