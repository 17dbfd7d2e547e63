// Plural-form rules, one compiled function per Plural-Forms text. The texts are keys only
// and are never parsed.
#include "core/runtime/strings/vorn.loc.h"

namespace vorn::loc {

namespace {

i32 plural_not_one(i32 n) { return n != 1; }
i32 plural_above_one(i32 n) { return n > 1; }
i32 plural_one_or_ends_one(i32 n) { return (n == 1 || n % 10 == 1) ? 0 : 1; }
i32 plural_ends_one_not_eleven(i32 n) { return (n % 10 == 1 && n % 100 != 11) ? 0 : 1; }
i32 plural_ends_one_nonzero(i32 n) { return (n % 10 == 1 && n % 100 != 11) ? 0 : (n != 0 ? 1 : 2); }
i32 plural_one_two_other(i32 n) { return n == 1 ? 0 : (n == 2 ? 1 : 2); }
i32 plural_ends_one_ends_two_up(i32 n) {
  return (n % 10 == 1 && n % 100 != 11) ? 0 : ((n % 10 >= 2 && (n % 100 < 10 || n % 100 >= 20)) ? 1 : 2);
}
i32 plural_ends_one_few(i32 n) {
  return (n % 10 == 1 && n % 100 != 11) ? 0 : ((n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) ? 1 : 2);
}
i32 plural_one_two_to_four(i32 n) { return n == 1 ? 0 : ((n >= 2 && n <= 4) ? 1 : 2); }
i32 plural_one_few_teens(i32 n) {
  return n == 1 ? 0 : ((n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) ? 1 : 2);
}
i32 plural_hundreds_one_two_few(i32 n) {
  return n % 100 == 1 ? 0 : (n % 100 == 2 ? 1 : ((n % 100 == 3 || n % 100 == 4) ? 2 : 3));
}
i32 plural_one_few_many_hundreds(i32 n) {
  return n == 1 ? 0 : (((n % 100 > 19) || ((n % 100 == 0) && (n != 0))) ? 2 : 1);
}
// n%1 is 0 for every integer: its tests are constant.
i32 plural_one_two_to_four_other(i32 n) { return n == 1 ? 0 : ((n >= 2 && n <= 4) ? 1 : 3); }
i32 plural_one_two_to_four_other_b(i32 n) { return (n == 1) ? 0 : ((n >= 2 && n <= 4) ? 1 : 3); }
i32 plural_ends_one_few_many(i32 n) {
  if (n % 10 == 1 && n % 100 != 11) return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return 1;
  if (n % 10 == 0 || (n % 10 >= 5 && n % 10 <= 9) || (n % 100 >= 11 && n % 100 <= 14)) return 2;
  return 3;
}
i32 plural_one_eleven_two_twelve(i32 n) {
  return (n == 1 || n == 11) ? 0 : ((n == 2 || n == 12) ? 1 : ((n > 2 && n < 20) ? 2 : 3));
}
i32 plural_one_two_eight_eleven(i32 n) { return n == 1 ? 0 : (n == 2 ? 1 : ((n != 8 && n != 11) ? 2 : 3)); }
i32 plural_ends_one_outside_teens(i32 n) {
  if (n % 10 == 1 && (n % 100 > 19 || n % 100 < 11)) return 0;
  if ((n % 10 >= 2 && n % 10 <= 9) && (n % 100 > 19 || n % 100 < 11)) return 1;
  return 3;
}
i32 plural_ends_one_few_many_integral(i32 n) {
  if (n % 10 == 1 && n % 100 != 11) return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return 1;
  if (n % 10 == 0 || (n % 10 >= 5 && n % 10 <= 9) || (n % 100 >= 11 && n % 100 <= 14)) return 2;
  return 3;
}
// && binds tighter than ||: (n!=1 && last digit 0 or 1) || last digit 5-9 || 12-14.
i32 plural_one_few_not_one_many(i32 n) {
  if (n == 1) return 0;
  if ((n % 10 >= 2 && n % 10 <= 4) && (n % 100 < 12 || n % 100 > 14)) return 1;
  if ((n != 1 && (n % 10 >= 0 && n % 10 <= 1)) || (n % 10 >= 5 && n % 10 <= 9) || (n % 100 >= 12 && n % 100 <= 14))
    return 2;
  return 3;
}
i32 plural_one_two_tens(i32 n) { return n == 1 ? 0 : (n == 2 ? 1 : ((n % 10 == 0 && n > 10) ? 2 : 3)); }
i32 plural_one_two_few_many(i32 n) { return n == 1 ? 0 : (n == 2 ? 1 : (n < 7 ? 2 : (n < 11 ? 3 : 4))); }
i32 plural_six_forms(i32 n) {
  if (n == 0) return 0;
  if (n == 1) return 1;
  if (n == 2) return 2;
  if (n % 100 >= 3 && n % 100 <= 10) return 3;
  if (n % 100 >= 11) return 4;
  return 5;
}

struct Row {
  u32 nplural;
  PluralFn fn;
  const char* text;
};

const Row kRows[kPluralFormCount] = {
    {1, plural_zero, "Plural-Forms:nplurals=1;plural=0;"},
    {2, plural_not_one, "Plural-Forms:nplurals=2;plural=(n!=1);"},
    {2, plural_not_one, "Plural-Forms:nplurals=2;plural=n!=1;"},
    {2, plural_above_one, "Plural-Forms:nplurals=2;plural=(n>1);"},
    {2, plural_one_or_ends_one, "Plural-Forms:nplurals=2;plural=n==1||n%10==1?0:1;"},
    {2, plural_ends_one_not_eleven, "Plural-Forms:nplurals=2;plural=(n%10==1&&n%100!=11)?0:1;"},
    {3, plural_ends_one_nonzero, "Plural-Forms:nplurals=3;plural=n%10==1&&n%100!=11?0:n!=0?1:2);"},
    {3, plural_one_two_other, "Plural-Forms:nplurals=3;plural=n==1?0:n==2?1:2;"},
    {3, plural_ends_one_ends_two_up,
     "Plural-Forms:nplurals=3;plural=(n%10==1&&n%100!=11?0:n%10>=2&&(n%100<10||n%100>=20)?1:2);"},
    {3, plural_ends_one_few,
     "Plural-Forms:nplurals=3;plural=(n%10==1&&n%100!=11?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2);"},
    {3, plural_one_two_to_four, "Plural-Forms:nplurals=3;plural=(n==1)?0:(n>=2&&n<=4)?1:2;"},
    {3, plural_one_few_teens, "Plural-Forms:nplurals=3;plural=(n==1?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2);"},
    {3, plural_hundreds_one_two_few, "Plural-Forms:nplurals=3;plural=(n%100==1?0:n%100==2?1:n%100==3||n%100==4?2:3);"},
    {3, plural_one_few_many_hundreds,
     "Plural-Forms:nplurals=3;plural=(n==1?0:(((n%100>19)||((n%100==0)&&(n!=0)))?2:1));"},
    {4, plural_one_two_to_four_other,
     "Plural-Forms:nplurals=4;plural=(n%1==0&&n==1?0:n%1==0&&n>=2&&n<=4?1:n%1!=0?2:3);"},
    {4, plural_one_two_to_four_other_b,
     "Plural-Forms:nplurals=4;plural=(n==1&&n%1==0)?0:(n>=2&&n<=4&&n%1==0)?1:(n%1!=0)?2:3;"},
    {4, plural_ends_one_few_many,
     "Plural-Forms:nplurals=4;plural=(n%10==1&&n%100!=11?0:n%10>=2&&n%10<=4&&(n%100<12||n%100>14)?1:n%10==0||(n%10>=5&&"
     "n%10<=9)||(n%100>=11&&n%100<=14)?2:3);"},
    {4, plural_one_eleven_two_twelve, "Plural-Forms:nplurals=4;plural=(n==1||n==11)?0:(n==2||n==12)?1:(n>2&&n<20)?2:3;"},
    {4, plural_one_two_eight_eleven, "Plural-Forms:nplurals=4;plural=(n==1)?0:(n==2)?1:(n!=8&&n!=11)?2:3;"},
    {4, plural_ends_one_outside_teens,
     "Plural-Forms:nplurals=4;plural=(n%10==1&&(n%100>19||n%100<11)?0:(n%10>=2&&n%10<=9)&&(n%100>19||n%100<11)?1:n%1!=0?"
     "2:3);"},
    {4, plural_ends_one_few_many_integral,
     "Plural-Forms:nplurals=4;plural=(n%1==0&&n%10==1&&n%100!=11?0:n%1==0&&n%10>=2&&n%10<=4&&(n%100<12||n%100>14)?1:n%1=="
     "0&&(n%10==0||(n%10>=5&&n%10<=9)||(n%100>=11&&n%100<=14))?2:3);"},
    {4, plural_one_few_not_one_many,
     "Plural-Forms:nplurals=4;plural=(n==1?0:(n%10>=2&&n%10<=4)&&(n%100<12||n%100>14)?1:n!=1&&(n%10>=0&&n%10<=1)||(n%"
     "10>=5&&n%10<=9)||(n%100>=12&&n%100<=14)?2:3);"},
    {4, plural_one_two_tens, "Plural-Forms:nplurals=4;plural=(n==1&&n%1==0)?0:(n==2&&n%1==0)?1:(n%10==0&&n%1==0&&n>10)?2:3;"},
    {5, plural_one_two_few_many, "Plural-Forms:nplurals=5;plural=(n==1?0:n==2?1:n<7?2:n<11?3:4)"},
    {6, plural_six_forms,
     "Plural-Forms:nplurals=6;plural=n==0?0:n==1?1:n==2?2:n%100>=3&&n%100<=10?3:n%100>=11?4:5"},
};

}  // namespace

i32 plural_zero(i32) { return 0; }

const char* plural_form_text(i32 index) {
  return index >= 0 && index < kPluralFormCount ? kRows[index].text : nullptr;
}

void init_plural_forms() {
  for (const Row& r : kRows) add_plural_form(r.nplural, r.fn, r.text);
}

}  // namespace vorn::loc
