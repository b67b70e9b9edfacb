// The hook of IMelcaroZt48Measurement::Fetch (row in
// interfaces/general/measurement.def): the pending "FETC:" followed by the
// measurement type's keyword and "?", the reply's one real number read
// without status poll, as Meas and Read do with their templates. A type
// without a keyword adds nothing: "FETC:" goes alone, and the reply, if
// any, is read as for any query.
#include "core/melcaro_zt48.h"
#include "tables/enum_catalogue.h"

namespace mezt48 {

HRESULT MelcaroZt48::IMelcaroZt48Measurement_Fetch(MelcaroZt48MeasurementTypeEnum MeasurementType,
                                                   double* Measurement) {
  // Fetch's keywords are those of Meas and Read.
  const IEnumCommandConverter* keywords =
      GetEnumCommandConverter<MelcaroZt48MeasurementTypeEnum>("IMelcaroZt48Measurement.Meas");
  std::string keyword;
  if (keywords && keywords->ValueToCommand(GetInstrumentModel(), MeasurementType, &keyword)) keyword += '?';
  return QueryCommandNoPoll(PendingCommand() + keyword, -2, Measurement);
}

}  // namespace mezt48
